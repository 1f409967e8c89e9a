#include "convert/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

namespace convert {

namespace {

const QString kDescription = QStringLiteral(
    "Converts OpenDocument Writer files to PDF on a pool of headless LibreOffice processes.\n"
    "Folders are searched, with their sub-folders, for files with the given extension.\n"
    "Exit status: 0 when every document became a PDF or was up to date, 1 when any failed or\n"
    "no document was found at all, 2 for a usage error.");
const QString kTryHelp = QStringLiteral("Try '%1 --help' for more information.");
const QString kNoInput = QStringLiteral("no file or folder to convert");
const QString kNoDestination = QStringLiteral("choose where the PDFs go: --outdir DIR or --next-to-source");
const QString kTwoDestinations = QStringLiteral("--outdir and --next-to-source cannot be used together");
const QString kNotAFolder = QStringLiteral("output folder does not exist: %1");
const QString kBadNumber = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'");
const QString kBadExtension =
    QStringLiteral("--extension takes file extensions such as odt or odt,docx, or * for every file, not '%1'");

// Limits that keep a mistyped number from starting hundreds of offices or waiting for ever.
constexpr int kMostJobs = 64;
constexpr int kLongestTimeout = 24 * 60 * 60;
constexpr int kMostRestartAfter = 1000000;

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

const QString kEveryFile = QStringLiteral("*");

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

// "odt", ".odt", "odt,docx" or "*"; empty when the text is none of these.
QStringList extensionsFrom(const QString &text)
{
    QStringList extensions;
    for (QString extension : text.split(QLatin1Char(','))) {
        extension = extension.trimmed();
        if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        if (extension != kEveryFile && !isUsableExtension(extension))
            return {};
        if (!extensions.contains(extension, Qt::CaseInsensitive))
            extensions.append(extension);
    }
    return extensions;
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
                                       QStringLiteral("Extensions of the documents a folder search picks up, "
                                                      "separated by commas, or * for every file (default: odt)."),
                                       QStringLiteral("ext,..."), QStringLiteral("odt"));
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
    parser.addOptions({outdir, nextToSource, extension, jobs, timeout, restartAfter, overwriteDuplicates});
    const BatchOptionSet batchOptions(parser);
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

    options.extensions = extensionsFrom(parser.value(extension));
    if (options.extensions.isEmpty())
        return usageError(kBadExtension.arg(parser.value(extension)));

    QString batchError;
    const std::optional<BatchOptions> batch = batchOptions.read(parser, parser.isSet(outdir), batchError);
    if (!batch)
        return usageError(batchError);
    options.batch = *batch;
    if (options.inputs.isEmpty() && !parser.isSet(QStringLiteral("files-from")))
        return usageError(kNoInput);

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

    return {options, QString(), 0};
}

} // namespace convert
