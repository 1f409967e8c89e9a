#pragma once

#include "convert/usage_error.h"
#include "engine/office_bridge.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

class QCommandLineParser;

namespace convert {

// The command line's PDF choices: --pdf-option NAME=VALUE (checked against the names and
// value types of the office's PDF export), the --pdfa and --pdfua shorthands, and the two
// passwords, which are read from a file or an environment variable, never from the command
// line itself, where every local user can read them.
class PdfOptionsOnCommandLine
{
public:
    // Adds the options to the parser.
    explicit PdfOptionsOnCommandLine(QCommandLineParser &parser);

    // The entries that set or override the export's default options, in the order given;
    // or the usage error.
    Parsed<engine::FilterData> read(const QCommandLineParser &parser) const;

    QList<QCommandLineOption> options() const
    {
        return {m_option, m_pdfa, m_pdfua, m_openPassword, m_permissionPassword};
    }

private:
    QCommandLineOption m_option;
    QCommandLineOption m_pdfa;
    QCommandLineOption m_pdfua;
    QCommandLineOption m_openPassword;
    QCommandLineOption m_permissionPassword;
};

// The export's options: the default list with each chosen entry put in the place of the
// entry of its name, or added before the list's nameless last entry.
engine::FilterData pdfExportOptionsWith(const engine::FilterData &chosen);

// Every PDF export option name of the office that the command line knows, taken or refused.
QStringList knownPdfOptionNames();

// The password that opens the PDFs the chosen options make; empty when they need none.
QString openPassword(const engine::FilterData &chosen);

// "Name=value, ..." for the verbose report; passwords are not shown.
QString describePdfOptions(const engine::FilterData &chosen);

} // namespace convert
