#pragma once

#include "convert/zip_archive.h"

#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

namespace convert {

// What the scan of one document found: the links of a document to things outside itself
// that the office would fetch while it loads or exports it (linked images and objects,
// also inside embedded or linked SVG pictures and embedded objects, linked sections, DDE
// links, included files). Hyperlinks, which only the reader of the PDF follows, are not
// among them. Each is the link's target as the document gives it (a URL, or a path
// relative to the document).
struct LinkScan
{
    QStringList links;
    // Whether every part the office might follow a link from was read: false when a limit
    // or the deadline stopped the scan, or the document is of a kind it does not read.
    bool complete = true;
};

// Reads OpenDocument packages and flat files, OOXML, RTF, HTML and SVG, whatever the name
// says. Opens only a regular file, and never waits on one (a named pipe, a device).
LinkScan scanLinks(const QString &documentPath, const ScanLimits &limits = {},
                   QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
QStringList externalLinks(const QString &documentPath);

// The inputs whose links a run lets its offices read: each named folder, and each named
// file itself, by real path.
QStringList readableRoots(const QStringList &inputs);

// The warnings for a document's links that the office is not let follow: links to the
// network, and to files outside the readable folders (judged by their real path); and one
// when its links were not all examined. shownName: the document as the messages name it.
QStringList refusedLinks(const QString &documentPath, const QStringList &readable, const QString &shownName = {},
                         const ScanLimits &limits = {},
                         QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

// Why an office that reads only under the roots cannot open a document found in a named
// folder: it is a link to a file outside them (judged by its real path); empty when it is not.
QString documentOutsideRoots(const QString &documentPath, const QStringList &roots);

// Whether a path lies beneath (or is) one of the folders.
bool beneathAny(const QString &path, const QStringList &folders);

} // namespace convert
