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

using PathSink = std::function<void(const QString &)>;

// The documents of a folder tree, as "Add All Writer Files In Folder" finds them: its
// hidden-file, lock-file and loop rules.
void walkFolder(const QString &root, const QString &pattern, const PathSink &sink);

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
