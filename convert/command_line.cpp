#include "convert/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace convert {

namespace {

const QString kDescription = QStringLiteral(
    "Converts OpenDocument Writer files to PDF on a pool of headless LibreOffice processes.\n"
    "Folders are searched, with their sub-folders, for files with the given extension.\n"
    "Exit status: 0 when every document became a PDF, 1 when any failed, 2 for a usage error.");
const QString kTryHelp = QStringLiteral("Try '%1 --help' for more information.");
const QString kNoInput = QStringLiteral("no file or folder to convert");
const QString kNoDestination = QStringLiteral("choose where the PDFs go: --outdir DIR or --next-to-source");
const QString kTwoDestinations = QStringLiteral("--outdir and --next-to-source cannot be used together");
const QString kNotAFolder = QStringLiteral("output folder does not exist: %1");
const QString kBadNumber = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'");
const QString kBadExtension = QStringLiteral("--extension takes a file extension such as odt, not '%1'");

// Limits that keep a mistyped number from starting hundreds of offices or waiting for ever.
constexpr int kMostJobs = 64;
constexpr int kLongestTimeout = 24 * 60 * 60;
constexpr int kMostRestartAfter = 1000000;
constexpr int kMostMemoryMiB = 1024 * 1024;
constexpr int kDefaultMemoryMiB = 4096;
constexpr int kDefaultDocumentSeconds = 30 * 60;

std::optional<int> wholeNumber(const QString &text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

CommandLine usageError(const QString &message)
{
    const QString program = QCoreApplication::applicationName();
    return {std::nullopt, QStringLiteral("%1: %2\n%3\n").arg(program, message, kTryHelp.arg(program)), kExitUsage};
}

bool isUsableExtension(const QString &extension)
{
    if (extension.isEmpty())
        return false;
    for (const QChar c : extension)
        if (c == QLatin1Char('/') || c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[')
            || c.isSpace())
            return false;
    return true;
}

} // namespace

CommandLine parseCommandLine(const QStringList &arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption outdir({QStringLiteral("o"), QStringLiteral("outdir")},
                                    QStringLiteral("Write every PDF into <folder>."), QStringLiteral("folder"));
    const QCommandLineOption nextToSource(QStringLiteral("next-to-source"),
                                          QStringLiteral("Write each PDF into the folder of its document."));
    const QCommandLineOption extension(QStringLiteral("extension"),
                                       QStringLiteral("Extension of the documents a folder search picks up (default: odt)."),
                                       QStringLiteral("ext"), QStringLiteral("odt"));
    const QCommandLineOption jobs({QStringLiteral("j"), QStringLiteral("jobs")},
                                  QStringLiteral("Number of offices converting at once (default: %1, the number of cores).")
                                      .arg(defaultJobs),
                                  QStringLiteral("n"), QString::number(defaultJobs));
    const QCommandLineOption timeout(QStringLiteral("timeout"),
                                     QStringLiteral("Seconds an office may go without answering before it is "
                                                    "stopped and its document reported (default: 120)."),
                                     QStringLiteral("seconds"), QStringLiteral("120"));
    const QCommandLineOption restartAfter(QStringLiteral("restart-after"),
                                          QStringLiteral("Start each office afresh after <n> documents (default: 200)."),
                                          QStringLiteral("n"), QStringLiteral("200"));
    const QCommandLineOption overwriteDuplicates(
        QStringLiteral("overwrite-duplicates"),
        QStringLiteral("When two documents would make the same PDF, let the later one replace it "
                       "(otherwise the later one fails)."));
    const QCommandLineOption trustedInput(
        QStringLiteral("trusted-input"),
        QStringLiteral("The documents are trusted: let the offices use the network and read linked files "
                       "anywhere (by default they have no network and read linked files only inside the "
                       "given files' folders and the given folders)."));
    const QCommandLineOption requireIsolation(
        QStringLiteral("require-isolation"),
        QStringLiteral("Refuse to run when this system cannot cut the offices off from the network and from "
                       "files outside the inputs (exit status 2)."));
    const QCommandLineOption memoryLimit(
        QStringLiteral("memory-limit"),
        QStringLiteral("Address space each office may use, in MiB; a document that needs more fails and the "
                       "run goes on (default: %1; 0: no limit).").arg(kDefaultMemoryMiB),
        QStringLiteral("MiB"), QString::number(kDefaultMemoryMiB));
    const QCommandLineOption documentTimeLimit(
        QStringLiteral("document-time-limit"),
        QStringLiteral("Seconds one document may keep its office busy before it fails and its office is "
                       "replaced (default: %1).").arg(kDefaultDocumentSeconds),
        QStringLiteral("seconds"), QString::number(kDefaultDocumentSeconds));
    parser.addOptions({outdir, nextToSource, extension, jobs, timeout, restartAfter, overwriteDuplicates,
                       trustedInput, requireIsolation, memoryLimit, documentTimeLimit});
    parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Documents and folders to convert."),
                                 QStringLiteral("FILE|FOLDER..."));

    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        return {std::nullopt, parser.helpText(), 0};
    if (parser.isSet(version))
        return {std::nullopt,
                QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion()),
                0};

    ConvertOptions options;
    options.inputs = parser.positionalArguments();
    if (options.inputs.isEmpty())
        return usageError(kNoInput);

    if (parser.isSet(outdir) && parser.isSet(nextToSource))
        return usageError(kTwoDestinations);
    if (!parser.isSet(outdir) && !parser.isSet(nextToSource))
        return usageError(kNoDestination);
    options.nextToSource = parser.isSet(nextToSource);
    if (parser.isSet(outdir)) {
        const QFileInfo folder(parser.value(outdir));
        if (!folder.isDir())
            return usageError(kNotAFolder.arg(parser.value(outdir)));
        options.outputFolder = folder.absoluteFilePath();
    }

    QString chosenExtension = parser.value(extension).trimmed();
    if (chosenExtension.startsWith(QLatin1Char('.')))
        chosenExtension.remove(0, 1);
    if (!isUsableExtension(chosenExtension))
        return usageError(kBadExtension.arg(parser.value(extension)));
    options.extension = chosenExtension;

    const auto jobCount = wholeNumber(parser.value(jobs), 1, kMostJobs);
    if (!jobCount)
        return usageError(kBadNumber.arg(QStringLiteral("jobs")).arg(1).arg(kMostJobs).arg(parser.value(jobs)));
    options.jobs = *jobCount;

    const auto seconds = wholeNumber(parser.value(timeout), 1, kLongestTimeout);
    if (!seconds)
        return usageError(
            kBadNumber.arg(QStringLiteral("timeout")).arg(1).arg(kLongestTimeout).arg(parser.value(timeout)));
    options.timeout = std::chrono::seconds(*seconds);

    const auto documents = wholeNumber(parser.value(restartAfter), 1, kMostRestartAfter);
    if (!documents)
        return usageError(kBadNumber.arg(QStringLiteral("restart-after"))
                              .arg(1)
                              .arg(kMostRestartAfter)
                              .arg(parser.value(restartAfter)));
    options.restartAfter = *documents;
    options.overwriteDuplicates = parser.isSet(overwriteDuplicates);
    options.trustedInput = parser.isSet(trustedInput);
    options.requireIsolation = parser.isSet(requireIsolation);

    const auto mebibytes = wholeNumber(parser.value(memoryLimit), 0, kMostMemoryMiB);
    if (!mebibytes)
        return usageError(kBadNumber.arg(QStringLiteral("memory-limit"))
                              .arg(0)
                              .arg(kMostMemoryMiB)
                              .arg(parser.value(memoryLimit)));
    options.memoryLimitMiB = *mebibytes;

    const auto documentSeconds = wholeNumber(parser.value(documentTimeLimit), 1, kLongestTimeout);
    if (!documentSeconds)
        return usageError(kBadNumber.arg(QStringLiteral("document-time-limit"))
                              .arg(1)
                              .arg(kLongestTimeout)
                              .arg(parser.value(documentTimeLimit)));
    options.documentTimeLimit = std::chrono::seconds(*documentSeconds);

    return {options, QString(), 0};
}

} // namespace convert
