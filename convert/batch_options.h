#pragma once

#include "convert/usage_error.h"

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class QCommandLineParser;

namespace convert {

// One task's part of a plan split for a cluster: the index-th of count parts, counted from 0.
struct Shard
{
    int index = 0;
    int count = 1;
    // Whether --shard was given: a run given the whole plan reports no shard.
    bool asked = false;

    // "K/N" as the user writes it, K counted from 1.
    QString text() const;
};

// The options for large batches and cluster tasks: lists of files, the kept tree, shards,
// resuming, the report and the dry run.
struct BatchOptions
{
    // Paths read from --files-from, one a line (or NUL-separated), in the order listed.
    QStringList listedInputs;
    bool keepTree = false;
    // With keepTree: the folder whose sub-folders are mirrored for every document.
    QString treeRoot;
    Shard shard;
    bool resume = false;
    QString reportFile;
    bool dryRun = false;
};

// Declares the options on the parser, and reads them once it has parsed: the options, or a
// usage error; it reads --files-from and, for "--shard auto", the task's variables from the
// environment.
class BatchOptionSet
{
public:
    explicit BatchOptionSet(QCommandLineParser &parser);
    // destinationIsOneFolder: whether --outdir was given (the kept tree needs one).
    Parsed<BatchOptions> read(const QCommandLineParser &parser, bool destinationIsOneFolder) const;

    QList<QCommandLineOption> options() const
    {
        return {m_filesFrom, m_null, m_keepTree, m_treeRoot, m_shard, m_resume, m_report, m_dryRun};
    }

private:
    QCommandLineOption m_filesFrom;
    QCommandLineOption m_null;
    QCommandLineOption m_keepTree;
    QCommandLineOption m_treeRoot;
    QCommandLineOption m_shard;
    QCommandLineOption m_resume;
    QCommandLineOption m_report;
    QCommandLineOption m_dryRun;
};

// "K/N", "auto" (a Slurm array task's variables) or "auto/N" (a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX, or else Slurm's, with N parts).
Parsed<Shard> shardFrom(const QString &text);

// The paths of a list: one a line, or separated by NUL bytes; empty entries are skipped.
QStringList pathsOfList(const QByteArray &bytes, bool nulSeparated);

} // namespace convert
