/*
 * Declares the batch options on a QCommandLineParser and turns their parsed values into a
 * BatchOptions or a UsageError. The constructor must run before the parser parses, so that it
 * knows the options. read runs afterwards, checks the options in a fixed order (kept tree, tree
 * root, shard, report, list) and stops at the first problem. A shard comes from "K/N" text or, for
 * "auto", from Slurm array or Kubernetes Indexed Job variables in the environment. --files-from
 * reads a whole list from a file or from standard input.
 */
#include "convert/batch_options.h"

#include "convert/file_names.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace convert {

namespace {

const QString kBadShard = QStringLiteral("--shard takes K/N (K from 1 to N), auto or auto/N, not '%1'");
const QString kNoArrayTask = QStringLiteral(
    "--shard auto: this is not a task of a Slurm job array (SLURM_ARRAY_TASK_ID is not set); "
    "a Kubernetes Indexed Job gives the count: --shard auto/N");
const QString kBadArrayTask = QStringLiteral(
    "--shard auto: the Slurm array variables do not give one task of evenly spaced tasks "
    "(SLURM_ARRAY_TASK_ID=%1, SLURM_ARRAY_TASK_MIN=%2, SLURM_ARRAY_TASK_STEP=%3, SLURM_ARRAY_TASK_COUNT=%4)");
const QString kBadCompletionIndex = QStringLiteral("--shard %1: the task's index %2 is not from 0 to %3");
const QString kOtherArraySize = QStringLiteral("--shard %1: the Slurm job array has %2 tasks, not %3");
const QString kNoList = QStringLiteral("cannot read the list %1: %2");
const QString kTreeNeedsFolder = QStringLiteral("--keep-tree and --tree-root need --outdir");
const QString kRootNotAFolder = QStringLiteral("--tree-root is not a folder: %1");

// The largest N accepted in K/N or auto/N.
constexpr int kMostShards = 1000000;
const QString kAuto = QStringLiteral("auto");
// Standard input for a list, standard output for the report.
const QString kStandardInput = QStringLiteral("-");

// Any text that toInt rejects, including a number out of int's range, gives no value.
std::optional<int> number(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Unset and unreadable both give no value. Callers that must tell them apart check
// qEnvironmentVariableIsSet themselves.
std::optional<int> environmentNumber(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return number(qEnvironmentVariable(name).trimmed());
}

// A Slurm array's task IDs are MIN, MIN+STEP, ...: the task's place among them is its part.
Parsed<Shard> slurmArrayShard()
{
    const std::optional<int> id = environmentNumber("SLURM_ARRAY_TASK_ID");
    // The ID's presence is checked on its own so that an unset variable gets its own message,
    // while a set but non-numeric one ends in kBadArrayTask.
    if (!qEnvironmentVariableIsSet("SLURM_ARRAY_TASK_ID"))
        return UsageError{kNoArrayTask};
    const std::optional<int> count = environmentNumber("SLURM_ARRAY_TASK_COUNT");
    // A missing MIN counts as 0 and a missing STEP as 1. A variable that is set but unreadable
    // stays empty and fails the check below.
    const std::optional<int> lowest =
        qEnvironmentVariableIsSet("SLURM_ARRAY_TASK_MIN") ? environmentNumber("SLURM_ARRAY_TASK_MIN") : 0;
    const std::optional<int> step =
        qEnvironmentVariableIsSet("SLURM_ARRAY_TASK_STEP") ? environmentNumber("SLURM_ARRAY_TASK_STEP") : 1;
    // Example: ID=7, MIN=3, STEP=2, COUNT=4 gives (7-3)/2 = 2, index 2 of 4, shown as 3/4. ID=6
    // fails because 6-3 is not a multiple of 2.
    if (id && count && lowest && step && *step > 0 && *count > 0 && *id >= *lowest && (*id - *lowest) % *step == 0
        && (*id - *lowest) / *step < *count)
        return Shard{(*id - *lowest) / *step, *count, true};
    return UsageError{kBadArrayTask.arg(
        qEnvironmentVariable("SLURM_ARRAY_TASK_ID"), qEnvironmentVariable("SLURM_ARRAY_TASK_MIN"),
        qEnvironmentVariable("SLURM_ARRAY_TASK_STEP"), qEnvironmentVariable("SLURM_ARRAY_TASK_COUNT"))};
}

Parsed<Shard> indexedJobShard(const QString &text, int count)
{
    // Without the Kubernetes index, auto/N falls back to Slurm, whose array must then have exactly
    // N tasks.
    if (!qEnvironmentVariableIsSet("JOB_COMPLETION_INDEX")) {
        Parsed<Shard> shard = slurmArrayShard();
        if (shard && shard->count != count)
            return UsageError{kOtherArraySize.arg(text).arg(shard->count).arg(count)};
        return shard;
    }
    const std::optional<int> index = environmentNumber("JOB_COMPLETION_INDEX");
    // The index counts from 0, so with auto/4 only 0 to 3 pass.
    if (!index || *index < 0 || *index >= count)
        return UsageError{kBadCompletionIndex.arg(text, qEnvironmentVariable("JOB_COMPLETION_INDEX")).arg(count - 1)};
    return Shard{*index, count, true};
}

Parsed<QByteArray> readList(const QString &path)
{
    QFile file;
    // "-" opens standard input instead of a file named "-". For any other path, the comma sets the
    // file name before opening.
    const bool opened = path == kStandardInput ? file.open(stdin, QIODevice::ReadOnly)
                                               : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened)
        return UsageError{kNoList.arg(path, file.errorString())};
    const QByteArray bytes = file.readAll();
    // A read error after a successful open is also a usage error, so a partly read list is never
    // used.
    if (file.error() != QFileDevice::NoError)
        return UsageError{kNoList.arg(path, file.errorString())};
    return bytes;
}

} // namespace

QString Shard::text() const
{
    // The index is stored from 0 and shown from 1: index 0 of 5 prints "1/5".
    return QStringLiteral("%1/%2").arg(index + 1).arg(count);
}

Parsed<Shard> shardFrom(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == kAuto)
        return slurmArrayShard();
    // Exactly one '/' is needed. "2/5" gives index 1 of 5, "0/5" and "6/5" fail, "auto/5" goes to
    // indexedJobShard, and "auto/" fails because its count is empty.
    const QStringList parts = trimmed.split(QLatin1Char('/'));
    const std::optional<int> count = parts.size() == 2 ? number(parts.at(1)) : std::nullopt;
    if (count && *count >= 1 && *count <= kMostShards) {
        if (parts.at(0) == kAuto)
            return indexedJobShard(trimmed, *count);
        const std::optional<int> part = number(parts.at(0));
        if (part && *part >= 1 && *part <= *count)
            return Shard{*part - 1, *count, true};
    }
    // The message quotes the text as the user gave it, before trimming.
    return UsageError{kBadShard.arg(text)};
}

QStringList pathsOfList(const QByteArray &bytes, bool nulSeparated)
{
    QStringList paths;
    // Blank lines and a trailing newline or NUL give empty entries that are skipped, so "a\n\nb\n"
    // yields a and b.
    for (const QByteArray &entry : bytes.split(nulSeparated ? '\0' : '\n'))
        if (!entry.isEmpty())
            paths.append(filenames::fromListEntry(entry));
    return paths;
}

BatchOptionSet::BatchOptionSet(QCommandLineParser &parser)
    : m_filesFrom(QStringLiteral("files-from"),
                  QStringLiteral("Also convert the files and folders listed in <list>, one a line (- reads "
                                 "standard input)."),
                  QStringLiteral("list"))
    , m_null({QStringLiteral("0"), QStringLiteral("null")},
             QStringLiteral("The --files-from list is separated by NUL bytes (find -print0)."))
    , m_keepTree(QStringLiteral("keep-tree"),
                 QStringLiteral("Write each PDF at its document's path below the folder it was found in, "
                                "making folders as needed."))
    , m_treeRoot(QStringLiteral("tree-root"),
                 QStringLiteral("With the tree kept, mirror every document's path below <folder> (also files "
                                "named directly or listed)."),
                 QStringLiteral("folder"))
    , m_shard(QStringLiteral("shard"),
              QStringLiteral("Convert only the K-th of N parts of the documents: K/N, auto (a Slurm array "
                             "task) or auto/N (a Kubernetes Indexed Job of N completions)."),
              QStringLiteral("K/N"))
    , m_resume(QStringLiteral("resume"),
               QStringLiteral("Skip documents whose PDF exists and is newer than the document."))
    , m_report(QStringLiteral("report"),
               QStringLiteral("Write one JSON line per document, and a summary, to <file> (- writes them alone to "
                              "standard output, and the progress to standard error)."),
               QStringLiteral("file"))
    , m_dryRun(QStringLiteral("dry-run"),
               QStringLiteral("Show the documents and their PDFs; convert nothing and make nothing, "
                              "no folder and no report."))
{
    // The same eight options that options() returns.
    parser.addOptions({m_filesFrom, m_null, m_keepTree, m_treeRoot, m_shard, m_resume, m_report, m_dryRun});
}

Parsed<BatchOptions> BatchOptionSet::read(const QCommandLineParser &parser, bool destinationIsOneFolder) const
{
    BatchOptions options;
    // --tree-root alone also turns the kept tree on, so it too needs --outdir.
    options.keepTree = parser.isSet(m_keepTree) || parser.isSet(m_treeRoot);
    if (options.keepTree && !destinationIsOneFolder)
        return UsageError{kTreeNeedsFolder};
    if (parser.isSet(m_treeRoot)) {
        const QFileInfo root(parser.value(m_treeRoot));
        if (!root.isDir())
            return UsageError{kRootNotAFolder.arg(parser.value(m_treeRoot))};
        // Stored absolute and cleaned of "." and ".." parts, resolved against the current folder
        // at parse time.
        options.treeRoot = QDir::cleanPath(root.absoluteFilePath());
    }
    if (parser.isSet(m_shard)) {
        const Parsed<Shard> shard = shardFrom(parser.value(m_shard));
        // The shard's own message is passed on unchanged.
        if (!shard)
            return UsageError{shard.error()};
        options.shard = *shard;
    }
    options.resume = parser.isSet(m_resume);
    options.dryRun = parser.isSet(m_dryRun);
    if (parser.isSet(m_report))
        options.reportFile = parser.value(m_report) == kStandardInput
            ? kStandardInput
            : QFileInfo(parser.value(m_report)).absoluteFilePath();
    if (parser.isSet(m_filesFrom)) {
        const Parsed<QByteArray> list = readList(parser.value(m_filesFrom));
        if (!list)
            return UsageError{list.error()};
        // --null alone, without --files-from, has no effect.
        options.listedInputs = pathsOfList(*list, parser.isSet(m_null));
    }
    return options;
}

} // namespace convert
