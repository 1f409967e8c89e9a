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

// The run's documents in the order given: each file as it stands, each folder walked.
// A source given twice is converted once; two sources with the same target: the later one
// fails, unless duplicates may overwrite.
Plan planDocuments(const ConvertOptions &options);

} // namespace convert
