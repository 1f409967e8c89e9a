#pragma once

#include <QString>
#include <QStringList>

namespace convert {

// The font files (TrueType, OpenType and their collections) of a folder and its sub-folders,
// and what keeps others from being used, each in a sentence: a file that fontconfig cannot
// read as a font, a file or folder that cannot be read (with the system's reason).
struct FontFolder
{
    QStringList fonts;
    QStringList problems;
};
FontFolder fontsIn(const QString &folder);

// Copies the given font files into runFolder/fonts and points fontconfig, for this process
// and the offices it starts, at a configuration of the run's own that adds them to the
// installed ones, ahead of them, with a cache of its own. Returns the folder of the copies (the
// offices must be let read it); throws Failure when it cannot be made.
QString useGivenFonts(const QStringList &fonts, const QString &runFolder);

// The office's name and version as its installation records them ("LibreOffice 7.4.7.2");
// empty when they cannot be read.
QString officeVersion(const QString &officeProgram);

} // namespace convert
