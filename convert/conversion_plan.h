#pragma once

#include "convert/command_line.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace convert {

// One document of a run: where it comes from, where its PDF goes, and, when it cannot be
// converted at all (missing, unreadable, a duplicate target), why.
struct Document
{
    QString source;
    QString target;
    QString problem;
    // Its PDF exists and is newer than it: a resumed run leaves it alone.
    bool upToDate = false;
};

struct Plan
{
    QList<Document> documents;
    // Remarks that fail nothing, such as a folder without documents.
    QStringList warnings;
};

// What a folder walk found: a document, or what it could not read, with the system's reason.
struct Finding
{
    QString path;
    // Empty for a document that can be read.
    QString problem;
    // False for a folder that cannot be listed and a link that leads nowhere.
    bool isDocument = true;
};
using NamePredicate = std::function<bool(const QString &path)>;
using FindingSink = std::function<void(const Finding &)>;

// The documents of a folder tree (the files that `wanted` takes, but not hidden files or
// "~" names, the office's lock and backup files), and everything on the way that cannot be
// read: a folder that cannot be listed, a file that cannot be opened or is not a regular
// file, a link in a loop or to nothing. A folder reached again through a link is walked
// once. Nothing is opened that could block: only regular files and folders.
void walkFolder(const QString &root, const NamePredicate &wanted, const FindingSink &sink);

// The PDF's file name for a source: its name with the last extension replaced.
QString pdfNameFor(const QString &source);

// The run's documents in the order given: each file as it stands, each folder walked (its
// documents in the byte order of their paths, so that every machine plans alike), then the
// listed paths. A source given twice is converted once; two sources with the same target:
// the later one fails, unless duplicates may overwrite.
Plan planDocuments(const ConvertOptions &options);

// The shard's part of the documents: those whose place in the byte order of the source
// paths, counted from 0, leaves shard.index when divided by shard.count. Every document
// lands in exactly one part, whatever the order it was planned in; the parts keep that order.
QList<Document> shareOf(const QList<Document> &documents, const Shard &shard);

// Marks the documents whose PDF exists and was written after the document last changed.
void markUpToDate(QList<Document> &documents);

} // namespace convert
