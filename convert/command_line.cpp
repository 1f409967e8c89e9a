#include "convert/command_line.h"

#include "convert/convert_run.h"
#include "convert/file_names.h"
#include "convert/pdf_options.h"
#include "convert/progress_report.h"
#include "convert/run_fonts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace convert {

namespace {

const QString kDescription = QStringLiteral(
    "Converts OpenDocument Writer files to PDF on a pool of headless LibreOffice processes.\n"
    "Folders are searched, with their sub-folders, for files with the given extension.\n"
    "Exit status: 0 when every document became a PDF or was up to date, 1 when any failed or\n"
    "no document was found at all, 2 for a usage error; stopped by SIGINT, SIGTERM or SIGHUP,\n"
    "it ends by that signal (130, 143, 129).");
const QString kNoInput = QStringLiteral("no file or folder to convert");
const QString kNoDestination = QStringLiteral("choose where the PDFs go: --outdir DIR or --next-to-source");
const QString kTwoDestinations = QStringLiteral("--outdir and --next-to-source cannot be used together");
const QString kNotAFolder = QStringLiteral("output path is not a folder: %1");
const QString kCannotMakeFolder = QStringLiteral("cannot make the output folder %1: %2");
const QString kEmptyFolder = QStringLiteral("--outdir needs a folder, not an empty text");
const QString kStandardInputAlone = QStringLiteral("- (standard input) must be the only document");
const QString kStandardInputNeedsStdout =
    QStringLiteral("- reads a document from standard input; its PDF needs --stdout, which writes it to standard output");
const QString kStdoutAndDestination = QStringLiteral("--stdout cannot be used with --outdir or --next-to-source");
const QString kStdoutNeedsOneDocument =
    QStringLiteral("--stdout writes a single PDF: give one document, or - for standard input");
const QString kTwoStandardInputs =
    QStringLiteral("- (a document from standard input) cannot go with --files-from -, which reads the list there");
const QString kBadNumber = QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'");
const QString kReportAndStdout =
    QStringLiteral("--report - and --stdout both write to standard output: give --report a file");
const QString kLongOptionOneDash = QStringLiteral("unknown option '%1': long options take two dashes: --%2");
const QString kOfficeOptionOneDash =
    QStringLiteral("unknown option '%1' (an option of soffice): %2");
const QString kOfficeOptionHints[][2] = {
    {QStringLiteral("convert-to"), QStringLiteral("scrivolt-convert always writes PDF; leave it out")},
    {QStringLiteral("headless"), QStringLiteral("the offices always run without a window; leave it out")},
    {QStringLiteral("invisible"), QStringLiteral("the offices always run without a window; leave it out")},
    {QStringLiteral("norestore"), QStringLiteral("the offices never restore documents; leave it out")},
    {QStringLiteral("nologo"), QStringLiteral("the offices never show a logo; leave it out")},
    {QStringLiteral("nolockcheck"), QStringLiteral("the offices use profiles of their own; leave it out")},
    {QStringLiteral("nodefault"), QStringLiteral("the offices open no empty document; leave it out")},
    {QStringLiteral("infilter"),
     QStringLiteral("the office tells each document's format by its content; leave it out")},
};
const QString kFolderNameNotUtf8 =
    QStringLiteral("the output folder's name is not valid UTF-8, which the offices cannot write into: %1");
const QString kAllowReadNotAFolder = QStringLiteral("--allow-read is not a folder: %1");
const QString kNoFontFolder = QStringLiteral("--fonts needs a folder of font files: %1 is not a folder");
const QString kNoFontFiles =
    QStringLiteral("--fonts: the folder %1 holds no font files (.ttf, .otf, .ttc or .otc)");
const QString kBadExtension =
    QStringLiteral("--extension takes file extensions such as odt or odt,docx, or * for every file, not '%1'");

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

UsageError usageError(const QString &message)
{
    return UsageError{message};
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

// Made with its parents, as the office's own --outdir does; its absolute path.
Parsed<QString> makeOutputFolder(const QString &path, bool dryRun)
{
    if (path.isEmpty())
        return UsageError{kEmptyFolder};
    if (!filenames::isUtf8(path))
        return UsageError{kFolderNameNotUtf8.arg(escapedForLine(path))};
    const QFileInfo folder(path);
    if (folder.exists() && !folder.isDir())
        return UsageError{kNotAFolder.arg(path)};
    // A dry run makes nothing: the folder would be made.
    if (dryRun)
        return folder.absoluteFilePath();
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(path).constData(), error);
    if (error || !QFileInfo(path).isDir())
        return UsageError{kCannotMakeFolder.arg(path, QString::fromLocal8Bit(error.message().c_str()))};
    return QFileInfo(path).absoluteFilePath();
}

// Where the PDFs go: exactly one of a folder, beside each source, or standard output (for
// one document only).
QString checkDestination(const ConvertOptions &options, bool outdirSet)
{
    if (options.inputs.contains(ConvertOptions::kStandardStream) && options.inputs.size() > 1)
        return kStandardInputAlone;
    if (options.readsStandardInput() && !options.toStandardOutput)
        return kStandardInputNeedsStdout;
    if (options.toStandardOutput) {
        if (outdirSet || options.nextToSource)
            return kStdoutAndDestination;
        if (options.inputs.size() != 1 || QFileInfo(options.inputs.constFirst()).isDir())
            return kStdoutNeedsOneDocument;
        return QString();
    }
    if (outdirSet && options.nextToSource)
        return kTwoDestinations;
    if (!outdirSet && !options.nextToSource)
        return kNoDestination;
    return QString();
}

// "odt", ".odt", "odt,docx" or "*"; empty when the text is none of these.
QStringList extensionsFrom(const QString &text)
{
    QStringList extensions;
    for (QString extension : text.split(QLatin1Char(','))) {
        extension = extension.trimmed();
        if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        if (extension != ConvertOptions::kEveryFile && !isUsableExtension(extension))
            return {};
        if (!extensions.contains(extension, Qt::CaseInsensitive))
            extensions.append(extension);
    }
    return extensions;
}


// A word after one dash that is one of our long options, or an option of soffice's that
// people carry over (-outdir, -convert-to), would otherwise be read as glued short options
// (-outdir as -o utdir). The usage error then, or empty. Values of options (--outdir -x)
// and everything after "--" are left alone; glued short forms such as -oDIR keep working.
QString oneDashLongOption(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    QStringList longNames;
    QStringList takingValues;
    for (const QCommandLineOption &option : options)
        for (const QString &name : option.names()) {
            if (name.size() > 1)
                longNames.append(name);
            if (!option.valueName().isEmpty())
                takingValues.append(name.size() > 1 ? QStringLiteral("--") + name : QStringLiteral("-") + name);
        }
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        if (takingValues.contains(argument)) {
            ++i;
            continue;
        }
        if (argument.size() < 3 || !argument.startsWith(QLatin1Char('-')) || argument.at(1) == QLatin1Char('-'))
            continue;
        const QString word = argument.mid(1).section(QLatin1Char('='), 0, 0);
        if (longNames.contains(word))
            return kLongOptionOneDash.arg(argument, word);
        for (const auto &hint : kOfficeOptionHints)
            if (word == hint[0])
                return kOfficeOptionOneDash.arg(argument, hint[1]);
    }
    return QString();
}

} // namespace

Parsed<CommandLine> parseCommandLine(const QStringList &arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version({QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    const QCommandLineOption verbose({QStringLiteral("v"), QStringLiteral("verbose")},
                                     QStringLiteral("Tell on standard error what the run does: its offices and PDF "
                                                    "options, and each document as it starts and ends."));
    const QCommandLineOption outdir({QStringLiteral("o"), QStringLiteral("outdir")},
                                    QStringLiteral("Write every PDF into <folder>, made with its parents when missing."),
                                    QStringLiteral("folder"));
    const QCommandLineOption toStdout(QStringLiteral("stdout"),
                                      QStringLiteral("Write the PDF of the one document to standard output, and "
                                                     "every message to standard error; - (standard input) needs it."));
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
                                          QStringLiteral("Start each office afresh after <n> documents (default: once "
                                                         "its memory has grown by %1 MiB).")
                                              .arg(ConvertRun::kMostMemoryGrowth >> 20),
                                          QStringLiteral("n"));
    const QCommandLineOption overwriteDuplicates(
        QStringLiteral("overwrite-duplicates"),
        QStringLiteral("When two documents would make the same PDF, let the later one replace it "
                       "(otherwise the later one fails)."));
    const QCommandLineOption trustedInput(
        QStringLiteral("trusted-input"),
        QStringLiteral("The documents are trusted: let the offices use the network and read linked files "
                       "anywhere (by default they have no network and read linked files only inside the "
                       "given folders, the --tree-root and the --allow-read folders)."));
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
    const QCommandLineOption allowRead(
        QStringLiteral("allow-read"),
        QStringLiteral("Let the offices read linked files beneath <folder> without converting what is in it "
                       "(may be given more than once)."),
        QStringLiteral("folder"));
    const QCommandLineOption requireFonts(
        QStringLiteral("require-fonts"),
        QStringLiteral("Fail a document whose text needs a font that is not installed and has no twin of the "
                       "same widths; its reason lists the families."));
    const QCommandLineOption fonts(
        QStringLiteral("fonts"),
        QStringLiteral("Let the offices use the font files in <folder> (TrueType, OpenType, collections) for this "
                       "run; they win over installed fonts of the same family. Repeatable."),
        QStringLiteral("folder"));
    const QCommandLineOption noEmbeddedFonts(
        QStringLiteral("no-embedded-fonts"),
        QStringLiteral("Ignore the fonts that documents carry; draw their text in installed or given fonts."));
    const QList<QCommandLineOption> ownOptions{version,        verbose,          outdir,       nextToSource,
                                               toStdout,       extension,        jobs,         timeout,
                                               restartAfter,   overwriteDuplicates, trustedInput, requireIsolation,
                                               memoryLimit,    documentTimeLimit, allowRead,   requireFonts,
                                               fonts,          noEmbeddedFonts};
    parser.addOptions(ownOptions);
    const PdfOptionsOnCommandLine pdfOptions(parser);
    const BatchOptionSet batchOptions(parser);
    const QList<QCommandLineOption> everyOption = QList<QCommandLineOption>{help} + ownOptions + pdfOptions.options()
        + batchOptions.options();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Documents and folders to convert; - reads one document from "
                                                "standard input."),
                                 QStringLiteral("FILE|FOLDER|-..."));

    if (!parser.parse(arguments)) {
        const QString oneDash = oneDashLongOption(arguments, everyOption);
        return usageError(oneDash.isEmpty() ? parser.errorText() : oneDash);
    }
    if (const QString oneDash = oneDashLongOption(arguments, everyOption); !oneDash.isEmpty())
        return usageError(oneDash);
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        return CommandLine{std::nullopt, parser.helpText()};
    if (parser.isSet(version))
        return CommandLine{
            std::nullopt,
            QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())};

    ConvertOptions options;
    options.inputs = parser.positionalArguments();

    if (options.inputs.isEmpty() && !parser.isSet(QStringLiteral("files-from")))
        return usageError(kNoInput);
    options.nextToSource = parser.isSet(nextToSource);
    options.toStandardOutput = parser.isSet(toStdout);
    if (const QString problem = checkDestination(options, parser.isSet(outdir)); !problem.isEmpty())
        return usageError(problem);

    options.extensions = extensionsFrom(parser.value(extension));
    if (options.extensions.isEmpty())
        return usageError(kBadExtension.arg(parser.value(extension)));

    // Both would read standard input.
    if (options.inputs.contains(ConvertOptions::kStandardStream)
        && parser.value(QStringLiteral("files-from")) == ConvertOptions::kStandardStream)
        return usageError(kTwoStandardInputs);

    const Parsed<BatchOptions> batch = batchOptions.read(parser, parser.isSet(outdir));
    if (!batch)
        return usageError(batch.error());
    options.batch = *batch;
    if (options.toStandardOutput && options.batch.reportFile == ConvertOptions::kStandardStream)
        return usageError(kReportAndStdout);

    const auto jobCount = wholeNumber(parser.value(jobs), 1, kMostJobs);
    if (!jobCount)
        return usageError(kBadNumber.arg(QStringLiteral("jobs")).arg(1).arg(kMostJobs).arg(parser.value(jobs)));
    options.jobs = *jobCount;

    const auto seconds = wholeNumber(parser.value(timeout), 1, kLongestTimeout);
    if (!seconds)
        return usageError(
            kBadNumber.arg(QStringLiteral("timeout")).arg(1).arg(kLongestTimeout).arg(parser.value(timeout)));
    options.timeout = std::chrono::seconds(*seconds);

    if (parser.isSet(restartAfter)) {
        const auto documents = wholeNumber(parser.value(restartAfter), 1, kMostRestartAfter);
        if (!documents)
            return usageError(kBadNumber.arg(QStringLiteral("restart-after"))
                                  .arg(1)
                                  .arg(kMostRestartAfter)
                                  .arg(parser.value(restartAfter)));
        options.restartAfter = *documents;
    }
    options.overwriteDuplicates = parser.isSet(overwriteDuplicates);
    options.verbose = parser.isSet(verbose);
    options.trustedInput = parser.isSet(trustedInput);
    options.requireIsolation = parser.isSet(requireIsolation);
    for (const QString &folder : parser.values(allowRead)) {
        if (!QFileInfo(folder).isDir())
            return usageError(kAllowReadNotAFolder.arg(folder));
        options.allowedToRead << QFileInfo(folder).absoluteFilePath();
    }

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

    const Parsed<office::FilterData> chosenPdfOptions = pdfOptions.read(parser);
    if (!chosenPdfOptions)
        return usageError(chosenPdfOptions.error());
    options.pdfOptions = *chosenPdfOptions;

    options.requireFonts = parser.isSet(requireFonts);
    options.embeddedFonts = !parser.isSet(noEmbeddedFonts);
    for (const QString &folder : parser.values(fonts)) {
        if (!QFileInfo(folder).isDir())
            return usageError(kNoFontFolder.arg(folder));
        if (fontFilesIn(folder).isEmpty())
            return usageError(kNoFontFiles.arg(folder));
        options.fontFolders << QFileInfo(folder).absoluteFilePath();
    }

    // Last, so that a command line with a mistake in it makes no folder.
    if (parser.isSet(outdir)) {
        const Parsed<QString> folder = makeOutputFolder(parser.value(outdir), options.batch.dryRun);
        if (!folder)
            return usageError(folder.error());
        options.outputFolder = *folder;
    }
    return CommandLine{options, QString()};
}

} // namespace convert
