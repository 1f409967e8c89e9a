#pragma once

#include "convert/batch_options.h"
#include "convert/usage_error.h"
#include "engine/office_bridge.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace convert {

struct ConvertOptions
{
    // Files and folders as given; folders are walked for documents.
    QStringList inputs;
    // Where the PDFs go: this folder, or (when empty) beside each source.
    QString outputFolder;
    bool nextToSource = false;
    // What a folder walk picks up: files ending in "."+ one of these; "*" takes every file.
    QStringList extensions{QStringLiteral("odt")};
    int jobs = 1;
    // How long an office call may go on before the office counts as hung.
    std::chrono::seconds timeout{120};
    // Each office is started afresh after this many documents, so that its memory stays bounded.
    // 0: once the office's memory has grown (see ConvertRun).
    int restartAfter = 0;
    // Lets a later document write over a PDF that an earlier one wrote in the same run.
    bool overwriteDuplicates = false;
    // Entries that set or override the export's default PDF options.
    engine::FilterData pdfOptions;
    // The single PDF goes to standard output; the only input may then be standard input.
    bool toStandardOutput = false;
    bool verbose = false;

    bool readsStandardInput() const { return inputs == QStringList{kStandardStream}; }

    // "-" as an input: standard input.
    static inline const QString kStandardStream = QStringLiteral("-");
    // "*" as the extension: every file.
    static inline const QString kEveryFile = QStringLiteral("*");
    BatchOptions batch;
    // The documents are trusted: their offices may use the network and read any linked file.
    bool trustedInput = false;
    // Refuse to run when an office cannot be cut off from the network and the user's files.
    bool requireIsolation = false;
    // Folders the offices may read linked files beneath, besides the inputs (--allow-read).
    QStringList allowedToRead;
    // Address space each office may use, in MiB; 0: no limit.
    int memoryLimitMiB = 4096;
    // The longest one document may keep its office busy.
    std::chrono::seconds documentTimeLimit{30 * 60};
    // A document whose text needs a font that is missing, with no twin of the same widths, fails.
    bool requireFonts = false;
    // Folders of font files that the offices use for this run beside the installed fonts, and
    // the font files found in them.
    QStringList fontFolders;
    QStringList fontFiles;
    // What in those folders cannot be used (not a font, not readable), told as warnings.
    QStringList fontProblems;
    // Whether the offices load the fonts that documents carry.
    bool embeddedFonts = true;
};

// What a sound command line asks for: a run with these options, or only a text for standard
// output (--help, --version).
struct CommandLine
{
    std::optional<ConvertOptions> options;
    QString text;
};

// The exit status of a command line that cannot be run as given.
inline constexpr int kExitUsage = 2;

// The command line, or its usage error. A missing output folder is made, with its parents,
// once the rest of the command line is found sound.
Parsed<CommandLine> parseCommandLine(const QStringList &arguments, int defaultJobs);

} // namespace convert
