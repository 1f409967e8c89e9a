/*
 * Turns the program's words into a ConvertOptions for a run, a text to print (--help, --version),
 * or a UsageError. parseCommandLine builds one QCommandLineParser from the option table, the help
 * option and the PDF and batch option sets, and parses it. It then lets each table entry's reader
 * fill a ConvertOptions, checks how the options combine, reads the batch and PDF options, and only
 * then makes the output folder. Every reader returns an optional UsageError, and the first one
 * stops parsing. A separate scan of the raw words catches long options written with one dash,
 * which the parser would misread.
 */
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
#include <functional>
#include <system_error>

namespace convert {

namespace {

// Heads the --help text through setApplicationDescription; the exit statuses it lists are decided
// elsewhere.
const QString kDescription =
    QStringLiteral("Converts OpenDocument Writer files to PDF on a pool of headless LibreOffice processes.\n"
                   "Folders are searched, with their sub-folders, for files with the given extension.\n"
                   "Exit status: 0 when every document became a PDF or was up to date, 1 when any failed or\n"
                   "no document was found at all, 2 for a usage error; stopped by SIGINT, SIGTERM or SIGHUP,\n"
                   "it ends by that signal (130, 143, 129).");
// Messages handed back as UsageError; the %1 to %4 in them are filled with QString::arg where they
// are used.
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
// Pairs of an soffice option name and the hint shown for it. oneDashLongOption compares the exact
// word after one dash, and before any '=', with the first element, so "-headless" and
// "-infilter=x" match but "-headlessx" does not.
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
    QStringLiteral("--fonts: the folder %1 holds no font file that can be used (.ttf, .otf, .ttc or .otc)");
const QString kProblemsJoined = QStringLiteral("; ");
const QString kBadExtension =
    QStringLiteral("--extension takes file extensions such as odt or odt,docx, or * for every file, not '%1'");

// Limits that keep a mistyped number from starting hundreds of offices or waiting for ever.
constexpr int kMostJobs = 64;
// One day in seconds (86400), the upper bound for --timeout and --document-time-limit.
constexpr int kLongestTimeout = 24 * 60 * 60;
constexpr int kMostRestartAfter = 1000000;
// 1048576 MiB, the largest --memory-limit accepted.
constexpr int kMostMemoryMiB = 1024 * 1024;
// These two become the default text of their options, so setsWholeNumber reads them into the
// options even when the option is not given.
constexpr int kDefaultMemoryMiB = 4096;
constexpr int kDefaultDocumentSeconds = 30 * 60;

// Parses after trimming, so " 4 " gives 4. toInt leaves ok false for "", "4x" and numbers beyond
// int, and each of these gives nullopt. Both bounds are inclusive: "0" with lowest 1 is refused,
// and "64" with highest 64 is taken.
std::optional<int> wholeNumber(const QString &text, int lowest, int highest)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

// Refuses an empty piece and any character that is a path separator, a wildcard or whitespace.
// "od*" is refused, and so is "*" alone, which extensionsFrom therefore tests against kEveryFile
// first.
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
    // An empty text names no folder, so it is refused before QFileInfo looks at it.
    if (path.isEmpty())
        return UsageError{kEmptyFolder};
    // Tested before anything touches the disk; the name is escaped so that the message stays on
    // one line.
    if (!filenames::isUtf8(path))
        return UsageError{kFolderNameNotUtf8.arg(escapedForLine(path))};
    const QFileInfo folder(path);
    // A path that exists but is a file is refused; a missing path goes on to be made.
    if (folder.exists() && !folder.isDir())
        return UsageError{kNotAFolder.arg(path)};
    // A dry run makes nothing: the folder would be made.
    if (dryRun)
        return folder.absoluteFilePath();
    std::error_code error;
    // The error_code overload reports failure through error instead of throwing. The name is
    // encoded with QFile::encodeName to the bytes the file system uses.
    std::filesystem::create_directories(QFile::encodeName(path).constData(), error);
    // Also checked with QFileInfo, so a path that is still not a folder afterwards is refused even
    // when error is clear.
    if (error || !QFileInfo(path).isDir())
        return UsageError{kCannotMakeFolder.arg(path, QString::fromLocal8Bit(error.message().c_str()))};
    // Made absolute against the current directory as it is while the command line is parsed.
    return QFileInfo(path).absoluteFilePath();
}

// Where the PDFs go: exactly one of a folder, beside each source, or standard output (for
// one document only).
std::optional<UsageError> checkDestination(const ConvertOptions &options, bool outdirSet)
{
    // Tested first, so the later tests see "-" only as the sole input.
    if (options.inputs.contains(ConvertOptions::kStandardStream) && options.inputs.size() > 1)
        return UsageError{kStandardInputAlone};
    // readsStandardInput holds only when the inputs are exactly {"-"}.
    if (options.readsStandardInput() && !options.toStandardOutput)
        return UsageError{kStandardInputNeedsStdout};
    if (options.toStandardOutput) {
        if (outdirSet || options.nextToSource)
            return UsageError{kStdoutAndDestination};
        // A folder would give many PDFs, so the one input must be a document or "-".
        // QFileInfo("-") is a folder only when such a folder exists in the current directory.
        if (options.inputs.size() != 1 || QFileInfo(options.inputs.constFirst()).isDir())
            return UsageError{kStdoutNeedsOneDocument};
        return std::nullopt;
    }
    // Without --stdout exactly one of --outdir and --next-to-source must be given.
    if (outdirSet && options.nextToSource)
        return UsageError{kTwoDestinations};
    if (!outdirSet && !options.nextToSource)
        return UsageError{kNoDestination};
    return std::nullopt;
}

// "odt", ".odt", "odt,docx" or "*"; empty when the text is none of these.
QStringList extensionsFrom(const QString &text)
{
    // Example: " .ODT, docx ,odt" splits into " .ODT", " docx " and "odt". These become "ODT" and
    // "docx", and "odt" is dropped as a case-insensitive duplicate of "ODT". "odt,,docx" has an
    // empty piece, which fails isUsableExtension.
    QStringList extensions;
    for (QString extension : text.split(QLatin1Char(','))) {
        extension = extension.trimmed();
        if (extension.startsWith(QLatin1Char('.')))
            extension.remove(0, 1);
        // One bad piece throws away the whole list; readExtensions reports the empty list as a
        // usage error.
        if (extension != ConvertOptions::kEveryFile && !isUsableExtension(extension))
            return {};
        if (!extensions.contains(extension, Qt::CaseInsensitive))
            extensions.append(extension);
    }
    return extensions;
}

// A word after one dash that is one of our long options, or an option of soffice's that
// people carry over (-outdir, -convert-to), would otherwise be read as glued short options
// (-outdir as -o utdir): a usage error. Values of options (--outdir -x) and everything after
// "--" are left alone; glued short forms such as -oDIR keep working.
std::optional<UsageError> oneDashLongOption(const QStringList &arguments, const QList<QCommandLineOption> &options)
{
    // Gathers every name longer than one character, and the spelled forms of options that take a
    // value, e.g. "-o" and "--outdir", so that their values can be stepped over.
    QStringList longNames;
    QStringList takingValues;
    for (const QCommandLineOption &option : options)
        for (const QString &name : option.names()) {
            if (name.size() > 1)
                longNames.append(name);
            if (!option.valueName().isEmpty())
                takingValues.append(name.size() > 1 ? QStringLiteral("--") + name : QStringLiteral("-") + name);
        }
    // Starts at 1 because arguments[0] is the program, as QCommandLineParser::parse also expects.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--"))
            break;
        // The next word is this option's value, so "--outdir -x" does not flag "-x". "--outdir=-x"
        // is one word that starts with two dashes, and the test below skips it.
        if (takingValues.contains(argument)) {
            ++i;
            continue;
        }
        // Skips words shorter than three characters ("-", "-o"), words without a leading dash, and
        // words with two dashes.
        if (argument.size() < 3 || !argument.startsWith(QLatin1Char('-')) || argument.at(1) == QLatin1Char('-'))
            continue;
        // "-outdir=/tmp" gives the word "outdir", a long name, so the error suggests "--outdir".
        // "-oDIR" gives "oDIR", which matches nothing and stays a glued short option.
        const QString word = argument.mid(1).section(QLatin1Char('='), 0, 0);
        if (longNames.contains(word))
            return UsageError{kLongOptionOneDash.arg(argument, word)};
        for (const auto &hint : kOfficeOptionHints)
            if (word == hint[0])
                return UsageError{kOfficeOptionOneDash.arg(argument, hint[1])};
    }
    return std::nullopt;
}

// What an option sets in the options, from its value; the usage error when the value is wrong.
using OptionReader =
    std::function<std::optional<UsageError>(const QCommandLineParser &, const QCommandLineOption &, ConvertOptions &)>;

// One option of our own: the names, the text and the value that --help shows, and what it sets.
struct OptionEntry
{
    QStringList names;
    QString description;
    QString valueName; // empty for a switch
    QString defaultValue;
    OptionReader read;

    QCommandLineOption option() const { return QCommandLineOption(names, description, valueName, defaultValue); }
};

// Writes value only when the option is given; otherwise the field keeps its default.
// "--no-embedded-fonts" uses value false to clear embeddedFonts.
OptionReader sets(bool ConvertOptions::*field, bool value = true)
{
    return [field, value](const QCommandLineParser &parser, const QCommandLineOption &option, ConvertOptions &options) {
        if (parser.isSet(option))
            options.*field = value;
        return std::optional<UsageError>();
    };
}

// A whole number from lowest to highest, handed to set; an option without a default is
// read only when given.
OptionReader setsWholeNumber(int lowest, int highest, std::function<void(ConvertOptions &, int)> set)
{
    // Captures the bounds and the setter by copy, so the reader outlives this call.
    return [=](const QCommandLineParser &parser, const QCommandLineOption &option,
               ConvertOptions &options) -> std::optional<UsageError> {
        // An option with a default is always read, so its default applies, e.g. --jobs unset gives
        // defaultJobs. --restart-after has no default, so restartAfter stays 0 unless it is given.
        if (option.defaultValues().isEmpty() && !parser.isSet(option))
            return std::nullopt;
        const std::optional<int> number = wholeNumber(parser.value(option), lowest, highest);
        if (!number)
            return UsageError{
                // The last name is the long one, e.g. "jobs" for {"j", "jobs"}, so the message
                // reads "--jobs takes...".
                kBadNumber.arg(option.names().constLast()).arg(lowest).arg(highest).arg(parser.value(option))};
        set(options, *number);
        return std::nullopt;
    };
}

std::optional<UsageError> readOutputFolder(const QCommandLineParser &parser, const QCommandLineOption &option,
                                           ConvertOptions &options)
{
    // Only taken here: the folder is made once the whole command line is found sound.
    if (parser.isSet(option))
        options.outputFolder = parser.value(option);
    return std::nullopt;
}

// Runs even when --extension is absent, because its default "odt" is then the value.
std::optional<UsageError> readExtensions(const QCommandLineParser &parser, const QCommandLineOption &option,
                                         ConvertOptions &options)
{
    options.extensions = extensionsFrom(parser.value(option));
    if (options.extensions.isEmpty())
        return UsageError{kBadExtension.arg(parser.value(option))};
    return std::nullopt;
}

std::optional<UsageError> readAllowedFolders(const QCommandLineParser &parser, const QCommandLineOption &option,
                                             ConvertOptions &options)
{
    // values() gives each repetition of --allow-read in order. The first one that is not a folder
    // ends reading, and the ones accepted are stored as absolute paths.
    for (const QString &folder : parser.values(option)) {
        if (!QFileInfo(folder).isDir())
            return UsageError{kAllowReadNotAFolder.arg(folder)};
        options.allowedToRead << QFileInfo(folder).absoluteFilePath();
    }
    return std::nullopt;
}

// Each folder must hold a font that can be used; what cannot be is told.
std::optional<UsageError> readFontFolders(const QCommandLineParser &parser, const QCommandLineOption &option,
                                          ConvertOptions &options)
{
    for (const QString &folder : parser.values(option)) {
        if (!QFileInfo(folder).isDir())
            return UsageError{kNoFontFolder.arg(folder)};
        // fontsIn looks at the absolute path, and the same absolute path is stored in fontFolders.
        const FontFolder found = fontsIn(QFileInfo(folder).absoluteFilePath());
        // A folder with no usable font is an error whose text joins the headline with each problem
        // by "; ". When some fonts are usable, the problems only become warnings.
        if (found.fonts.isEmpty())
            return UsageError{(QStringList{kNoFontFiles.arg(folder)} + found.problems).join(kProblemsJoined)};
        options.fontProblems << found.problems;
        options.fontFolders << QFileInfo(folder).absoluteFilePath();
        options.fontFiles << found.fonts;
    }
    return std::nullopt;
}

const QString kVersionName = QStringLiteral("version");
const QString kOutdirName = QStringLiteral("outdir");
const QString kNextToSourceName = QStringLiteral("next-to-source");
const QString kStdoutName = QStringLiteral("stdout");
const QString kFilesFromName = QStringLiteral("files-from");

// Our own options, in the order --help lists them. --version is answered before anything is
// read, so it sets nothing.
QList<OptionEntry> optionTable(int defaultJobs)
{
    using Options = ConvertOptions;
    // The readers also run in this order, so when several options are wrong the first one here is
    // reported. The --version entry has no reader.
    return {
        {{QStringLiteral("V"), kVersionName}, QStringLiteral("Show the version and exit."), {}, {}, {}},
        {{QStringLiteral("v"), QStringLiteral("verbose")},
         QStringLiteral("Tell on standard error what the run does: its offices and PDF options, and each document "
                        "as it starts and ends."),
         {},
         {},
         sets(&Options::verbose)},
        {{QStringLiteral("o"), kOutdirName},
         QStringLiteral("Write every PDF into <folder>, made with its parents when missing."),
         QStringLiteral("folder"),
         {},
         readOutputFolder},
        {{kNextToSourceName},
         QStringLiteral("Write each PDF into the folder of its document."),
         {},
         {},
         sets(&Options::nextToSource)},
        {{kStdoutName},
         QStringLiteral("Write the PDF of the one document to standard output, and every message to standard "
                        "error; - (standard input) needs it."),
         {},
         {},
         sets(&Options::toStandardOutput)},
        {{QStringLiteral("extension")},
         QStringLiteral("Extensions of the documents a folder search picks up, separated by commas, or * for every "
                        "file (default: odt)."),
         QStringLiteral("ext,..."),
         QStringLiteral("odt"),
         readExtensions},
        {{QStringLiteral("j"), QStringLiteral("jobs")},
         QStringLiteral("Number of offices converting at once (default: %1, the number of cores).").arg(defaultJobs),
         QStringLiteral("n"),
         QString::number(defaultJobs),
         setsWholeNumber(1, kMostJobs, [](Options &o, int n) { o.jobs = n; })},
        {{QStringLiteral("timeout")},
         QStringLiteral("Seconds an office may go without answering before it is stopped and its document reported "
                        "(default: 120)."),
         QStringLiteral("seconds"),
         QStringLiteral("120"),
         setsWholeNumber(1, kLongestTimeout, [](Options &o, int n) { o.timeout = std::chrono::seconds(n); })},
        {{QStringLiteral("restart-after")},
         QStringLiteral("Start each office afresh after <n> documents (default: once its memory has grown by %1 MiB).")
             .arg(ConvertRun::kMostMemoryGrowth >> 20),
         QStringLiteral("n"),
         {},
         setsWholeNumber(1, kMostRestartAfter, [](Options &o, int n) { o.restartAfter = n; })},
        {{QStringLiteral("overwrite-duplicates")},
         QStringLiteral("When two documents would make the same PDF, let the later one replace it (otherwise the "
                        "later one fails)."),
         {},
         {},
         sets(&Options::overwriteDuplicates)},
        {{QStringLiteral("trusted-input")},
         QStringLiteral("The documents are trusted: let the offices use the network and read linked files anywhere "
                        "(by default they have no network and read linked files only inside the given folders, the "
                        "--tree-root and the --allow-read folders)."),
         {},
         {},
         sets(&Options::trustedInput)},
        {{QStringLiteral("require-isolation")},
         QStringLiteral("Refuse to run when this system cannot cut the offices off from the network and from files "
                        "outside the inputs (exit status 2)."),
         {},
         {},
         sets(&Options::requireIsolation)},
        {{QStringLiteral("memory-limit")},
         QStringLiteral("Address space each office may use, in MiB; a document that needs more fails and the run "
                        "goes on (default: %1; 0: no limit).")
             .arg(kDefaultMemoryMiB),
         QStringLiteral("MiB"),
         QString::number(kDefaultMemoryMiB),
         setsWholeNumber(0, kMostMemoryMiB, [](Options &o, int n) { o.memoryLimitMiB = n; })},
        {{QStringLiteral("document-time-limit")},
         QStringLiteral("Seconds one document may keep its office busy before it fails and its office is replaced "
                        "(default: %1).")
             .arg(kDefaultDocumentSeconds),
         QStringLiteral("seconds"),
         QString::number(kDefaultDocumentSeconds),
         setsWholeNumber(1, kLongestTimeout, [](Options &o, int n) { o.documentTimeLimit = std::chrono::seconds(n); })},
        {{QStringLiteral("allow-read")},
         QStringLiteral("Let the offices read linked files beneath <folder> without converting what is in it (may "
                        "be given more than once)."),
         QStringLiteral("folder"),
         {},
         readAllowedFolders},
        {{QStringLiteral("require-fonts")},
         QStringLiteral("Fail a document whose PDF lacks a font family that its text asks for, and every twin of "
                        "the same widths; its PDF is not delivered, and its reason lists the families."),
         {},
         {},
         sets(&Options::requireFonts)},
        {{QStringLiteral("fonts")},
         QStringLiteral("Let the offices use the font files in <folder> (TrueType, OpenType, collections) for this "
                        "run; they win over installed fonts of the same family. Files that are not fonts, or cannot "
                        "be read, are named in a warning. Repeatable."),
         QStringLiteral("folder"),
         {},
         readFontFolders},
        {{QStringLiteral("no-embedded-fonts")},
         QStringLiteral("Ignore the fonts that documents carry; draw their text in installed or given fonts."),
         {},
         {},
         sets(&Options::embeddedFonts, false)},
    };
}

// The checks of options taken together: the inputs, where the PDFs go, and the one standard
// input and output.
std::optional<UsageError> checkCombination(const QCommandLineParser &parser, const ConvertOptions &options)
{
    // --files-from can supply the documents, so having no positional input is allowed with it.
    if (options.inputs.isEmpty() && !parser.isSet(kFilesFromName))
        return UsageError{kNoInput};
    // Asks the parser whether --outdir was given instead of testing outputFolder. "--outdir ''"
    // leaves the folder empty but still counts as given, and makeOutputFolder then reports
    // kEmptyFolder.
    if (std::optional<UsageError> error = checkDestination(options, parser.isSet(kOutdirName)))
        return error;
    // Both would read standard input.
    if (options.inputs.contains(ConvertOptions::kStandardStream)
        && parser.value(kFilesFromName) == ConvertOptions::kStandardStream)
        return UsageError{kTwoStandardInputs};
    return std::nullopt;
}

// Parses the words; a word after one dash that looks like a long option is a usage error of
// its own, with a hint, whether or not the parser took it.
std::optional<UsageError> parseWords(QCommandLineParser &parser, const QStringList &arguments,
                                     const QList<QCommandLineOption> &everyOption)
{
    // Parsed first, but a one-dash long option is reported before the parser's own error, so
    // "-outdir x" gets the hint and not "unknown option".
    const bool parsed = parser.parse(arguments);
    if (std::optional<UsageError> oneDash = oneDashLongOption(arguments, everyOption))
        return oneDash;
    if (!parsed)
        return UsageError{parser.errorText()};
    return std::nullopt;
}

} // namespace

Parsed<CommandLine> parseCommandLine(const QStringList &arguments, int defaultJobs)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    // addHelpOption has already registered help, so only the rest of everyOption is added next.
    const QCommandLineOption help = parser.addHelpOption();
    const QList<OptionEntry> table = optionTable(defaultJobs);
    QList<QCommandLineOption> everyOption{help};
    for (const OptionEntry &entry : table)
        everyOption << entry.option();
    parser.addOptions(everyOption.mid(1));
    const PdfOptionsOnCommandLine pdfOptions(parser);
    const BatchOptionSet batchOptions(parser);
    // The PDF and batch options join everyOption only so that the one-dash scan knows their names
    // and which of them take values.
    everyOption << pdfOptions.options() << batchOptions.options();
    parser.addPositionalArgument(QStringLiteral("files"),
                                 QStringLiteral("Documents and folders to convert; - reads one document from "
                                                "standard input."),
                                 QStringLiteral("FILE|FOLDER|-..."));

    // Word errors come before --help, so "--help --bogus" is a usage error.
    if (const std::optional<UsageError> error = parseWords(parser, arguments, everyOption))
        return *error;
    // "help-all" is looked up by name, since addHelpOption returns only the plain help option.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))
        return CommandLine{std::nullopt, parser.helpText()};
    if (parser.isSet(kVersionName))
        return CommandLine{
            std::nullopt,
            QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion())};

    ConvertOptions options;
    options.inputs = parser.positionalArguments();
    // Each reader gets a QCommandLineOption rebuilt from its entry, with the same names and
    // default that were registered.
    for (const OptionEntry &entry : table)
        if (entry.read)
            if (const std::optional<UsageError> error = entry.read(parser, entry.option(), options))
                return *error;
    if (const std::optional<UsageError> error = checkCombination(parser, options))
        return *error;

    // Told whether --outdir was given, by the same test checkDestination uses.
    const Parsed<BatchOptions> batch = batchOptions.read(parser, parser.isSet(kOutdirName));
    if (!batch)
        return UsageError{batch.error()};
    options.batch = *batch;
    // "--report -" would write the report to standard output, where --stdout writes the PDF.
    if (options.toStandardOutput && options.batch.reportFile == ConvertOptions::kStandardStream)
        return UsageError{kReportAndStdout};
    const Parsed<engine::FilterData> chosenPdfOptions = pdfOptions.read(parser);
    if (!chosenPdfOptions)
        return UsageError{chosenPdfOptions.error()};
    options.pdfOptions = *chosenPdfOptions;

    // Last, so that a command line with a mistake in it makes no folder.
    if (parser.isSet(kOutdirName)) {
        const Parsed<QString> folder = makeOutputFolder(options.outputFolder, options.batch.dryRun);
        if (!folder)
            return UsageError{folder.error()};
        // From here on the folder is absolute.
        options.outputFolder = *folder;
    }
    // An empty text together with options means a run.
    return CommandLine{options, QString()};
}

} // namespace convert
