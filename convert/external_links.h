#pragma once

#include <QString>
#include <QStringList>

namespace convert {

// The links of a document to things outside itself that the office would fetch while it
// loads or exports it: linked images and objects, linked sections, DDE links, included
// files. Hyperlinks, which only the reader of the PDF follows, are not among them. Each is
// the link's target as the document gives it (a URL, or a path relative to the document).
// Reads .odt and the other OpenDocument packages, flat .fodt and .docx; empty for anything
// it cannot read.
QStringList externalLinks(const QString &documentPath);

// The folders under which a run lets its offices read documents' linked files: each named
// folder, and the folder of each named file, by real path.
QStringList readableRoots(const QStringList &inputs, const QString &outputFolder);

// The warnings for a document's links that the office is not let follow: links to the
// network, and to files outside the roots (judged by their real path).
QStringList refusedLinks(const QString &documentPath, const QStringList &roots);

// Why an office that reads only under the roots cannot open a document found in a named
// folder: it is a link to a file outside them (judged by its real path); empty when it is not.
QString documentOutsideRoots(const QString &documentPath, const QStringList &roots);

} // namespace convert
