/*
 * Turns the command line's PDF choices into filter-data entries for the office's PDF export and
 * merges them into the default export options. The parser registers five options; read() then
 * checks each --pdf-option NAME=VALUE against the engine's option table, adds what --pdfa and
 * --pdfua ask for, and adds the passwords read from a file or the environment, in that order, so
 * the last step can see every PDF/A request before it. The helper functions at the end pick the
 * open password back out of the result and describe the choices with passwords hidden.
 */
#include "convert/pdf_options.h"

#include "engine/pdf_export_options.h"

#include <QCommandLineParser>
#include <QFile>
#include <QSet>

#include <algorithm>
#include <iterator>

namespace convert {

namespace {

const QString kNotAnAssignment = QStringLiteral("--pdf-option takes NAME=VALUE, not '%1'");
const QString kUnknownName = QStringLiteral("unknown PDF export option '%1'");
const QString kDidYouMean = QStringLiteral(" (did you mean %1?)");
const QString kBadValue = QStringLiteral("PDF export option %1 takes %2, not '%3'");
const QString kFlagValues = QStringLiteral("true or false");
const QString kNumberValues = QStringLiteral("a whole number");
const QString kGivenTwice = QStringLiteral("PDF export option %1 is given twice");
// Both password options share this text; the first argument is the export option's name and the
// second the command-line option without its leading dashes.
const QString kSetByPassword =
    QStringLiteral("PDF export option %1 is set by --%2, which reads the password from a file or an environment variable");
const QString kSigningNotOffered = QStringLiteral(
    "PDF export option %1 is not offered: signing needs a certificate object, which a command line cannot give");
const QString kBadPdfa = QStringLiteral("--pdfa takes 1, 2 or 3 (PDF/A-1b, PDF/A-2b, PDF/A-3b), not '%1'");
const QString kPdfaAndVersion = QStringLiteral("--pdfa and --pdf-option SelectPdfVersion cannot be used together");
const QString kPdfuaAndTagging = QStringLiteral("--pdfua and --pdf-option %1 cannot be used together");
// Raised in read() whichever way PDF/A was asked for: by --pdfa or by --pdf-option
// SelectPdfVersion with a value from 1 to 3.
const QString kPdfaAndPassword = QStringLiteral(
    "PDF/A does not allow encryption: PDF/A output cannot be used with --open-password or --permission-password");
const QString kPasswordSource = QStringLiteral(
    "--%1 takes file:PATH or env:NAME; a password on the command line could be read by every local user");
const QString kUnreadablePasswordFile = QStringLiteral("--%1: cannot read the password file %2: %3");
const QString kEmptyPasswordFile = QStringLiteral("--%1: the first line of %2 is empty");
const QString kEmptyPasswordVariable = QStringLiteral("--%1: the environment variable %2 is not set or empty");
// Stands in for the value of DocumentOpenPassword and PermissionPassword whenever the choices are
// described.
const QString kHidden = QStringLiteral("(hidden)");

const QString kOpenPasswordOption = QStringLiteral("open-password");
const QString kPermissionPasswordOption = QStringLiteral("permission-password");
const QString kSelectPdfVersion = QStringLiteral("SelectPdfVersion");
const QString kUseTaggedPdf = QStringLiteral("UseTaggedPDF");
const QString kPdfUaCompliance = QStringLiteral("PDFUACompliance");
const QString kEncryptFile = QStringLiteral("EncryptFile");
const QString kDocumentOpenPassword = QStringLiteral("DocumentOpenPassword");
const QString kRestrictPermissions = QStringLiteral("RestrictPermissions");
const QString kPermissionPassword = QStringLiteral("PermissionPassword");

// The refusal of an option that another option of ours sets, or that cannot be set; empty for
// an option that takes a value.
QString refusal(const engine::PdfOption &option)
{
    const QString name = QLatin1String(option.name);
    // Only an option with no lock may be set from the command line. A Dialog lock gets the same
    // message as a name not in the table, so such options look absent both here and in
    // knownPdfOptionNames().
    switch (option.lock) {
    case engine::PdfOptionLock::OpenPassword:
        return kSetByPassword.arg(name, kOpenPasswordOption);
    case engine::PdfOptionLock::PermissionPassword:
        return kSetByPassword.arg(name, kPermissionPasswordOption);
    case engine::PdfOptionLock::Signing:
        return kSigningNotOffered.arg(name);
    case engine::PdfOptionLock::Dialog:
        return kUnknownName.arg(name);
    case engine::PdfOptionLock::None:
        break;
    }
    return {};
}

const engine::PdfOption *optionNamed(const QString &name)
{
    // The match is exact and case-sensitive; unknownName() handles the case-insensitive near miss.
    const QList<engine::PdfOption> &table = engine::pdfOptionTable();
    const auto known = std::find_if(table.cbegin(), table.cend(), [&](const engine::PdfOption &option) {
        return name == QLatin1String(option.name);
    });
    return known == table.cend() ? nullptr : &*known;
}

engine::FilterDataEntry entry(const QString &name, const QVariant &value)
{
    // Every entry made here, from the command line or from the other options, carries handle 0 and
    // the direct value state.
    return {name, 0, value, engine::kDirectValueState};
}

bool isPassword(const QString &name)
{
    return name == kDocumentOpenPassword || name == kPermissionPassword;
}

// A wrong letter case is the likeliest slip in these long names.
QString unknownName(const QString &name)
{
    // Only unlocked options are offered as corrections, so a slip in a locked name's case never
    // suggests an option that would be refused anyway.
    for (const engine::PdfOption &known : engine::pdfOptionTable())
        if (known.lock == engine::PdfOptionLock::None
            && name.compare(QLatin1String(known.name), Qt::CaseInsensitive) == 0)
            return kUnknownName.arg(name) + kDidYouMean.arg(QLatin1String(known.name));
    return kUnknownName.arg(name);
}

Parsed<engine::FilterDataEntry> parseAssignment(const QString &assignment)
{
    const qsizetype equals = assignment.indexOf(QLatin1Char('='));
    // -1 means there is no '=' and 0 means an empty name; both are rejected, while "=" inside the
    // value is kept because only the first one splits.
    if (equals <= 0)
        return UsageError{kNotAnAssignment.arg(assignment)};
    const QString name = assignment.left(equals);
    const QString text = assignment.mid(equals + 1);
    const engine::PdfOption *known = optionNamed(name);
    if (!known)
        return UsageError{unknownName(name)};
    if (const QString refused = refusal(*known); !refused.isEmpty())
        return UsageError{refused};
    switch (known->type) {
    case engine::PdfValueType::Flag:
        // "TRUE" and "False" are accepted as well; any other text, "1" included, is refused.
        if (text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return entry(name, true);
        if (text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            return entry(name, false);
        return UsageError{kBadValue.arg(name, kFlagValues, text)};
    case engine::PdfValueType::Number: {
        bool ok = false;
        // toInt takes only a whole decimal number: "75" gives 75, while "7.5" or "75%" is refused.
        const int number = text.toInt(&ok);
        if (!ok)
            return UsageError{kBadValue.arg(name, kNumberValues, text)};
        return entry(name, number);
    }
    case engine::PdfValueType::Text:
        break;
    }
    // A text option takes the value as it stands, spaces included; "Name=" gives it an empty text.
    return entry(name, text);
}

// file:PATH (its first line) or env:NAME.
Parsed<QString> readPassword(const QString &option, const QString &source)
{
    const QString filePrefix = QStringLiteral("file:");
    const QString variablePrefix = QStringLiteral("env:");
    // "file:" or "env:" with nothing after it falls through to the message about the accepted
    // forms.
    if (source.startsWith(filePrefix) && source.size() > filePrefix.size()) {
        const QString path = source.mid(filePrefix.size());
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return UsageError{kUnreadablePasswordFile.arg(option, path, file.errorString())};
        QByteArray line = file.readLine();
        // Strips a trailing "\r\n" as well as "\n", so a file written on Windows gives the same
        // password; any other whitespace stays part of the password.
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return UsageError{kEmptyPasswordFile.arg(option, path)};
        return QString::fromUtf8(line);
    }
    if (source.startsWith(variablePrefix) && source.size() > variablePrefix.size()) {
        const QString name = source.mid(variablePrefix.size());
        // The variable's name goes to the environment in the local 8-bit encoding; an unset
        // variable and an empty one are refused alike.
        const QString password = qEnvironmentVariable(name.toLocal8Bit().constData());
        if (password.isEmpty())
            return UsageError{kEmptyPasswordVariable.arg(option, name)};
        return password;
    }
    return UsageError{kPasswordSource.arg(option)};
}

// Versions 1 to 3 are PDF/A-1b, -2b and -3b.
bool asksForPdfA(const engine::FilterData &entries)
{
    return std::any_of(entries.cbegin(), entries.cend(), [](const engine::FilterDataEntry &e) {
        // Only the first SelectPdfVersion found matters in practice, since read() refuses a name
        // given twice and refuses --pdfa together with SelectPdfVersion.
        return e.name == kSelectPdfVersion && e.value.toInt() >= 1 && e.value.toInt() <= 3;
    });
}

} // namespace

PdfOptionsOnCommandLine::PdfOptionsOnCommandLine(QCommandLineParser &parser)
    : m_option(QStringLiteral("pdf-option"),
               QStringLiteral("Set one of the office's PDF export options, such as Quality=75 or "
                              "ExportNotes=true (repeatable)."),
               QStringLiteral("name=value"))
    , m_pdfa(QStringLiteral("pdfa"), QStringLiteral("Write PDF/A-1b, PDF/A-2b or PDF/A-3b."), QStringLiteral("1|2|3"))
    , m_pdfua(QStringLiteral("pdfua"), QStringLiteral("Write tagged, accessible PDF (PDF/UA)."))
    , m_openPassword(kOpenPasswordOption,
                     QStringLiteral("Encrypt the PDF with the password read from file:PATH (its first line) or "
                                    "env:NAME; it must be given to open the PDF."),
                     QStringLiteral("source"))
    , m_permissionPassword(kPermissionPasswordOption,
                           QStringLiteral("Restrict printing, changing and copying as the PDF options say, with "
                                          "the password read from file:PATH or env:NAME."),
                           QStringLiteral("source"))
{
    // Registered together, so read() can be called on the same parser once it has parsed the
    // arguments.
    parser.addOptions({m_option, m_pdfa, m_pdfua, m_openPassword, m_permissionPassword});
}

Parsed<engine::FilterData> PdfOptionsOnCommandLine::read(const QCommandLineParser &parser) const
{
    engine::FilterData chosen;
    QSet<QString> names;
    // Assignments are handled in the order given; the first bad one ends the read with its error.
    for (const QString &assignment : parser.values(m_option)) {
        const Parsed<engine::FilterDataEntry> parsed = parseAssignment(assignment);
        if (!parsed)
            return UsageError{parsed.error()};
        const engine::FilterDataEntry &entry = *parsed;
        // Duplicates are caught by exact name; a different letter case already failed in
        // parseAssignment as an unknown name.
        if (names.contains(entry.name))
            return UsageError{kGivenTwice.arg(entry.name)};
        names.insert(entry.name);
        chosen.append(entry);
    }

    if (parser.isSet(m_pdfa)) {
        // The level is trimmed before it is checked, so " 2" is taken, but the error shows the
        // value as given.
        const QString level = parser.value(m_pdfa).trimmed();
        if (level != QLatin1String("1") && level != QLatin1String("2") && level != QLatin1String("3"))
            return UsageError{kBadPdfa.arg(parser.value(m_pdfa))};
        if (names.contains(kSelectPdfVersion))
            return UsageError{kPdfaAndVersion};
        // Appended after the --pdf-option entries, so asksForPdfA() below sees it when a password
        // option is checked.
        chosen.append(entry(kSelectPdfVersion, level.toInt()));
    }
    if (parser.isSet(m_pdfua)) {
        // --pdfua sets both entries itself, so it refuses either one given by hand, even a value
        // that agrees with it.
        for (const QString &name : {kUseTaggedPdf, kPdfUaCompliance})
            if (names.contains(name))
                return UsageError{kPdfuaAndTagging.arg(name)};
        chosen.append(entry(kUseTaggedPdf, true));
        chosen.append(entry(kPdfUaCompliance, true));
    }

    // References to the parser's options and to this file's names; the pairs below live as long as
    // the loop that uses them.
    struct Protection
    {
        const QCommandLineOption &option;
        const QString &optionName;
        const QString &switchName;
        const QString &passwordName;
    };
    // Each protection adds a switch entry set to true and its password entry, the open password
    // first; either may be given without the other.
    for (const Protection &protection :
         {Protection{m_openPassword, kOpenPasswordOption, kEncryptFile, kDocumentOpenPassword},
          Protection{m_permissionPassword, kPermissionPasswordOption, kRestrictPermissions, kPermissionPassword}}) {
        if (!parser.isSet(protection.option))
            continue;
        // The office leaves a PDF/A unencrypted without a word.
        if (asksForPdfA(chosen))
            return UsageError{kPdfaAndPassword};
        // The password is read only after the PDF/A check, so a PDF/A run with a password fails
        // before any file or variable is read.
        const Parsed<QString> password = readPassword(protection.optionName, parser.value(protection.option));
        if (!password)
            return UsageError{password.error()};
        chosen.append(entry(protection.switchName, true));
        chosen.append(entry(protection.passwordName, *password));
    }
    return chosen;
}

engine::FilterData pdfExportOptionsWith(const engine::FilterData &chosen)
{
    // Begins from the engine's defaults, so only the options given on the command line differ from
    // them.
    engine::FilterData options = engine::pdfExportOptions();
    for (const engine::FilterDataEntry &choice : chosen) {
        const auto same = std::find_if(options.begin(), options.end(),
                                       [&](const engine::FilterDataEntry &e) { return e.name == choice.name; });
        // A known name keeps its place and type slot and only changes its value; an unknown one is
        // inserted before the last default entry, which stays last. Example: two new choices A
        // then B end up as …, A, B, last.
        if (same != options.end())
            same->value = choice.value;
        else
            options.insert(options.size() - 1, choice);
    }
    return options;
}

QStringList knownPdfOptionNames()
{
    QStringList names;
    // Password- and signing-locked names are listed although they cannot be set, so they are known
    // names with their own refusal message; Dialog-locked ones are left out.
    for (const engine::PdfOption &option : engine::pdfOptionTable())
        if (option.lock != engine::PdfOptionLock::Dialog)
            names << QLatin1String(option.name);
    return names;
}

QString openPassword(const engine::FilterData &chosen)
{
    // Returns an empty string when --open-password was not given, so callers can pass the result
    // through whether or not the PDF is encrypted.
    for (const engine::FilterDataEntry &choice : chosen)
        if (choice.name == kDocumentOpenPassword)
            return choice.value.toString();
    return QString();
}

QString describePdfOptions(const engine::FilterData &chosen)
{
    QStringList parts;
    for (const engine::FilterDataEntry &choice : chosen) {
        // Example: Quality=75, ExportNotes=true, DocumentOpenPassword=(hidden); booleans are
        // written as true or false, not as 1 or 0.
        const QString value = isPassword(choice.name) ? kHidden
            : choice.value.typeId() == QMetaType::Bool ? QString::fromLatin1(choice.value.toBool() ? "true" : "false")
                                                       : choice.value.toString();
        parts << choice.name + QLatin1Char('=') + value;
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace convert
