#pragma once

#include <QString>
#include <QStringList>

namespace convert {

// The font files (TrueType, OpenType and their collections) in a folder and its sub-folders.
QStringList fontFilesIn(const QString &folder);

// Copies the fonts of the given folders into runFolder/fonts and points fontconfig, for this
// process and the offices it starts, at a configuration of the run's own that adds them to
// the installed ones, ahead of them, with a cache of its own. Returns the folder of the copies
// (the offices must be let read it); throws Failure when it cannot be made.
QString useGivenFonts(const QStringList &folders, const QString &runFolder);

// The office's name and version as its installation records them ("LibreOffice 7.4.7.2");
// empty when they cannot be read.
QString officeVersion(const QString &officeProgram);

} // namespace convert
