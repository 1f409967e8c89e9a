/*
 * Tests a document-to-PDF converter program on the fonts that documents ask for. It builds fonts
 * under invented family names by renaming DejaVu fonts, writes a font configuration of its own,
 * and writes small ODT, flat ODT and DOCX documents. It then runs the program, reads its
 * JSON-lines report into a RunResult, and lists the fonts the PDF embeds. initTestCase must run
 * before every other test: it writes all fonts and configuration under m_root and sets
 * FONTCONFIG_FILE, which every program started later inherits. The last test uses
 * LibreOfficeBridge directly instead of the program.
 */
#include "office/libreoffice_bridge.h"
#include "support/office_documents.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <unistd.h>

namespace {

// The fonts of these tests are installed ones under names that no machine has, and the tests
// read only a font configuration of their own: its fonts, the aliases that declare twins, and
// the run's and the user's folders. Base is the fall-back for every family it lacks (it has
// no Arabic); the others draw everything in DejaVu Sans's glyphs.
const QString kSansSource = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
// Only the Base font is built from this file; every other test font is renamed DejaVu Sans.
const QString kSerifSource = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
const QString kBase = QStringLiteral("Scrivolt Base");
const QString kInstalled = QStringLiteral("Scrivolt Installed");
// Declared twins: the URW way (binding="same" in a file of their own), and as fontconfig's
// metric-alias rules do (any alias in a file so named).
const QString kOriginal = QStringLiteral("Scrivolt Original");
const QString kClone = QStringLiteral("Scrivolt Clone");
const QString kMetricOriginal = QStringLiteral("Scrivolt Metric Original");
const QString kMetricTwin = QStringLiteral("Scrivolt Metric Twin");
// No font of this family is ever written, so asking for it can only end in a substitute, and
// fontCases checks that it never reaches a PDF.
const QString kMissing = QStringLiteral("Scrivolt Missing Sans");
// This family exists only inside documents that carry it; it is never installed.
const QString kCarried = QStringLiteral("Scrivolt Carried Sans");
// Carried like kCarried, but built with the extra value 4 that fontCases passes to renamedFont for
// this family alone.
const QString kRefused = QStringLiteral("Scrivolt Refused Sans");
// Lies only in m_root/given, which no configuration folder names, so only --fonts reaches it.
const QString kGiven = QStringLiteral("Scrivolt Given Sans");
// Lies only under m_root/home/.local/share/fonts, reached only when HOME points at m_root/home.
const QString kUsers = QStringLiteral("Scrivolt Users Sans");

// %1 becomes m_root's path, escaped for XML. append_last puts Scrivolt Base after every family of
// every pattern, which makes it the final fall-back. The ~/.local/share/fonts folder follows HOME,
// which run() sets for each run.
const char kConfiguration[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <dir>%1/fonts</dir>
  <dir>~/.local/share/fonts</dir>
  <cachedir>%1/fontconfig-cache</cachedir>
  <include>%1/conf.d</include>
  <match target="pattern"><edit name="family" mode="append_last"><string>Scrivolt Base</string></edit></match>
</fontconfig>
)";
// Lets Clone answer for Original; only Clone is installed, so a document asking for Original can
// get Clone alone.
const char kCloneAlias[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>Scrivolt Original</family><accept><family>Scrivolt Clone</family></accept></alias>
</fontconfig>
)";
// Only the Twin is installed, so Metric Original resolves to it through this default alias.
const char kMetricAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias><family>Scrivolt Metric Original</family><default><family>Scrivolt Metric Twin</family></default></alias>
</fontconfig>
)";

// What one run of the program gave back; a run that timed out or crashed keeps exitCode -1.
struct RunResult
{
    int exitCode = -1;
    // The program's whole standard error, searched for warnings and reasons.
    QString errors;
    // The report's line for each document, by file name.
    QHash<QString, QJsonObject> documents;
    // The report line whose "summary" field is true.
    QJsonObject summary;
};

// Declares one font face named "Asked" for the given family, quoted in single quotes; styleP1
// refers to the face by that name. With carriedFile, the face also links to that entry of the
// package, such as "Fonts/carried.ttf", which writeOdtWithFonts stores.
QByteArray declared(const QString &family, const QByteArray &carriedFile = {})
{
    // An empty carriedFile gives no source, so the font is only named and must be found on the
    // system.
    const QByteArray source = carriedFile.isEmpty()
        ? QByteArray()
        : R"(<svg:font-face-src><svg:font-face-uri xlink:href=")" + carriedFile
            + R"(" xlink:type="simple"><svg:font-face-format svg:string="truetype"/></svg:font-face-uri></svg:font-face-src>)";
    return R"(<office:font-face-decls><style:font-face style:name="Asked" svg:font-family="')" + family.toUtf8() + "'\">"
        + source + "</style:font-face></office:font-face-decls>";
}

// The declaration of a font that a flat document carries, written into it.
QByteArray declaredWithData(const QString &family, const QByteArray &font)
{
    // A flat document has no package entries, so the font's bytes go inside it as Base64.
    return R"(<office:font-face-decls><style:font-face style:name="Asked" svg:font-family="')" + family.toUtf8()
        + R"('"><svg:font-face-src><svg:font-face-uri><office:binary-data>)" + font.toBase64()
        + R"(</office:binary-data><svg:font-face-format svg:string="truetype"/></svg:font-face-uri></svg:font-face-src></style:font-face></office:font-face-decls>)";
}

// A paragraph style P1 set in the declared font, in the slot given.
QByteArray styleP1(const QByteArray &slotAttribute = "style:font-name")
{
    // slotAttribute picks the script slot the font fills: style:font-name for Western text, or the
    // -asian and -complex variants. fontCases uses these to show that a font in a slot the text
    // does not use is not reported.
    return R"(<office:automatic-styles><style:style style:name="P1" style:family="paragraph"><style:text-properties )"
        + slotAttribute + R"(="Asked"/></style:style></office:automatic-styles>)";
}

// Uses no style, so a declared font is never applied to it.
const QByteArray kPlainText = "<text:p>Plain text in the default font.</text:p>";
const QByteArray kTextInP1 = R"(<text:p text:style-name="P1">Text set in the asked font.</text:p>)";

// The opening of styles.xml, left unclosed; headerIn and complexLanguage append their content and
// the closing tag.
const QByteArray kStylesStart = R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">)";

// styles.xml with the declared font set on the standard page's header only.
QByteArray headerIn(const QString &family)
{
    // Only the master page's header paragraph, through MP1, uses the font; the body text has no
    // style of its own.
    return kStylesStart + declared(family)
        + R"(<office:automatic-styles><style:style style:name="MP1" style:family="paragraph"><style:text-properties style:font-name="Asked"/></style:style><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/><style:header-style><style:header-footer-properties fo:min-height="0.5cm"/></style:header-style></style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p text:style-name="MP1">Header text.</text:p></style:header></style:master-page></office:master-styles></office:document-styles>)";
}

// styles.xml whose default text of complex scripts is in a language of a country.
QByteArray complexLanguage(const QByteArray &language, const QByteArray &country)
{
    // For example, "ar" and "EG" give style:language-complex="ar" and style:country-complex="EG".
    return kStylesStart + R"(<office:styles><style:default-style style:family="paragraph"><style:text-properties style:language-complex=")"
        + language + R"(" style:country-complex=")" + country + R"("/></style:default-style></office:styles></office:document-styles>)";
}

// Drops every space, so "Scrivolt Installed" gives "ScrivoltInstalled". The fonts are renamed with
// this PostScript name, and PDF font lists are searched for it. A name without spaces comes back
// unchanged.
QString postScriptName(const QString &family)
{
    return QString(family).remove(QLatin1Char(' '));
}

} // namespace

class FontsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fontCases_data();
    void fontCases();
    void carriedFontStaysWithItsDocument_data();
    void carriedFontStaysWithItsDocument();
    void carriedFontsIgnored();
    void requiredFonts();
    void fontFolderMustHoldFonts_data();
    void fontFolderMustHoldFonts();
    void usersFontReachesTheWindowsOffice();

private:
    // With an empty home, the run gets m_root/empty-home, where no user fonts lie.
    RunResult run(const QStringList &arguments, const QString &home = QString());
    static bool writeText(const QString &path, const QByteArray &bytes);
    // An empty postScript defaults to postScriptName(family), and an empty source defaults to
    // DejaVu Sans.
    static bool writeFont(const QString &path, const QString &family, const QString &postScript = {},
                          const QString &source = {});

    // Holds every font, configuration file, cache and report for the whole test run.
    QTemporaryDir m_root;
};

void FontsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    // Every test font is renamed from these two files.
    QVERIFY2(QFile::exists(kSansSource) && QFile::exists(kSerifSource), "fonts-dejavu-core is needed");
    QVERIFY(writeFont(m_root.filePath("fonts/base.ttf"), kBase, {}, kSerifSource));
    // Original and Metric Original are left out on purpose, so they are reached only through the
    // alias files.
    for (const QString &family : {kInstalled, kClone, kMetricTwin})
        QVERIFY(writeFont(m_root.filePath("fonts/" + postScriptName(family) + ".ttf"), family));
    QVERIFY(writeFont(m_root.filePath("given/given.ttf"), kGiven));
    // A second font of the Installed family with a PostScript name of its own, so the PDF shows
    // which of the two was drawn.
    QVERIFY(writeFont(m_root.filePath("given-installed/installed.ttf"), kInstalled, "ScrivoltInstalled-Given"));
    QVERIFY(writeFont(m_root.filePath("home/.local/share/fonts/users.ttf"), kUsers));
    // The runs' XDG_CACHE_HOME.
    QVERIFY(QDir().mkpath(m_root.filePath("cache")));
    // The path goes into XML text; a character such as & in it would otherwise break fonts.conf.
    const QString root = m_root.path().toHtmlEscaped();
    QVERIFY(writeText(m_root.filePath("fonts.conf"), QString::fromLatin1(kConfiguration).arg(root).toUtf8()));
    // Both alias files land in conf.d, which kConfiguration includes.
    QVERIFY(writeText(m_root.filePath("conf.d/62-scrivolt-clone.conf"), kCloneAlias));
    QVERIFY(writeText(m_root.filePath("conf.d/30-metric-aliases.conf"), kMetricAliases));
    // For every program the tests start, the window's office included.
    qputenv("FONTCONFIG_FILE", QFile::encodeName(m_root.filePath("fonts.conf")));
}

bool FontsTest::writeText(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Creates the parent folders first, and is true only if every byte was written; empty bytes
    // give an empty file.
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

bool FontsTest::writeFont(const QString &path, const QString &family, const QString &postScript, const QString &source)
{
    // renamedFont gives an empty result on failure, and writeFont then returns false without
    // writing anything.
    const QByteArray font = testdocs::renamedFont(source.isEmpty() ? kSansSource : source, family,
                                                  postScript.isEmpty() ? postScriptName(family) : postScript);
    return !font.isEmpty() && writeText(path, font);
}

RunResult FontsTest::run(const QStringList &arguments, const QString &home)
{
    // Every run writes its report to this one path in m_root.
    const QString report = m_root.filePath("report.jsonl");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The user's font folder in fonts.conf is ~/.local/share/fonts, so HOME decides whether kUsers
    // is visible.
    environment.insert(QStringLiteral("HOME"), home.isEmpty() ? m_root.filePath("empty-home") : home);
    // The office profile is kept between runs; fontconfig's cache of the user's fonts is not.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath("cache"));
    process.setProcessEnvironment(environment);
    // The offices read the tests' own font configuration and fonts, which lie outside the
    // folders they may read by default.
    process.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM),
                  QStringList{QStringLiteral("--report"), report, QStringLiteral("-j1"), QStringLiteral("--allow-read"),
                              m_root.path()}
                      + arguments);
    RunResult result;
    // 300000 ms is five minutes. A run that takes longer is killed and reaped, and the empty
    // result with exitCode -1 is returned.
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash counts as exit code -1, the same as a timeout.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.errors = QString::fromLocal8Bit(process.readAllStandardError());
    QFile lines(report);
    if (lines.open(QIODevice::ReadOnly))
        for (const QByteArray &line : lines.readAll().split('\n')) {
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.value(QStringLiteral("summary")).toBool())
                result.summary = object;
            else if (!object.isEmpty())
                result.documents.insert(QFileInfo(object.value(QStringLiteral("source")).toString()).fileName(),
                                        object);
        }
    return result;
}

// Each kind of font a document may ask for, checked on the report and on the fonts that
// the PDF really embeds.
void FontsTest::fontCases_data()
{
    // "docx" and "docx+font" pick Word documents, "fodt" a flat document, and anything else a
    // packaged ODT.
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("beforeBody");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("styles");
    QTest::addColumn<QStringList>("options");
    // "asked/kind" for each family of the report's "fonts".
    QTest::addColumn<QStringList>("reported");
    // A font the PDF must embed (its PostScript name), and one it must not.
    QTest::addColumn<QString>("inPdf");
    QTest::addColumn<QString>("notInPdf");
    QTest::addColumn<bool>("warned");
    // Whether the report names fallback fonts.
    QTest::addColumn<bool>("fallback");

    // An empty list, used both for no options and for a report that names no font.
    const QStringList none;
    // The bytes that the flat-document row carries inside itself.
    const QByteArray carriedFont = testdocs::renamedFont(kSansSource, kCarried, postScriptName(kCarried));
    // A font found as installed is not listed in the report's "fonts".
    QTest::newRow("installed") << "odt" << declared(kInstalled) + styleP1() << kTextInP1 << QByteArray() << none
                               << none << "ScrivoltInstalled" << QString() << false << false;
    // The ":wght=700" suffix after the family still resolves to the installed font.
    QTest::newRow("feature suffix") << "odt" << declared(kInstalled + ":wght=700") + styleP1() << kTextInP1
                                    << QByteArray() << none << none << "ScrivoltInstalled" << QString() << false
                                    << false;
    // The family written without spaces still finds the installed font.
    QTest::newRow("spaces") << "odt" << declared(postScriptName(kInstalled)) + styleP1() << kTextInP1 << QByteArray()
                            << none << none << "ScrivoltInstalled" << QString() << false << false;
    QTest::newRow("clone declared the URW way")
        << "odt" << declared(kOriginal) + styleP1() << kTextInP1 << QByteArray() << none
        << QStringList{kOriginal + "/twin"} << postScriptName(kClone) << QString() << false << false;
    QTest::newRow("twin of the metric aliases")
        << "odt" << declared(kMetricOriginal) + styleP1() << kTextInP1 << QByteArray() << none
        << QStringList{kMetricOriginal + "/twin"} << postScriptName(kMetricTwin) << QString() << false << false;
    // The theme names Original and Metric Original, and the report lists both as twins, in that
    // order; the PDF must hold Clone.
    QTest::newRow("Word's theme fonts")
        << "docx" << QByteArray()
        << QByteArray("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Heading</w:t>"
                      "</w:r></w:p><w:p><w:r><w:t>Body text.</w:t></w:r></w:p>")
        << QByteArray() << none << QStringList{kMetricOriginal + "/twin", kOriginal + "/twin"}
        << postScriptName(kClone) << QString() << false << false;
    // Missing falls back to Base through append_last, with a warning.
    QTest::newRow("missing") << "odt" << declared(kMissing) + styleP1() << kTextInP1 << QByteArray() << none
                             << QStringList{kMissing + "/substitute"} << "ScrivoltBase" << QString() << true << false;
    // Base is asked for and found, and the row expects the die character to bring in a fallback
    // font.
    QTest::newRow("a character the font lacks")
        << "odt" << declared(kBase) + styleP1() << QByteArray("<text:p text:style-name=\"P1\">A die \u2680.</text:p>")
        << QByteArray() << none << none << "ScrivoltBase" << QString() << false << true;
    // Missing is declared but no text uses it, so nothing is reported and nothing is warned.
    QTest::newRow("declared only") << "odt" << declared(kMissing) + styleP1() << kPlainText << QByteArray() << none
                                   << none << QString() << QString() << false << true;
    // The font fills only the Asian slot while the text is Latin, so the declaration is not
    // reported.
    QTest::newRow("Asian slot, Latin text") << "odt" << declared(kMissing) + styleP1("style:font-name-asian")
                                            << kTextInP1 << QByteArray() << none << none << QString() << QString()
                                            << false << true;
    // The language of the text (with its country) chooses among the stand-ins: the report
    // names the one the PDF has.
    QTest::newRow("a country in the language")
        << "odt" << declared(kMissing) + styleP1("style:font-name-complex")
        << QStringLiteral("<text:p text:style-name=\"P1\">Latin and \u0646\u0635 \u0639\u0631\u0628\u064A</text:p>").toUtf8()
        << complexLanguage("ar", "EG") << none << QStringList{kMissing + "/substitute"} << QString() << QString()
        << true << true;
    // A font used only in the page header is still reported and warned about.
    QTest::newRow("header only") << "odt" << QByteArray() << kPlainText << headerIn(kMissing) << none
                                 << QStringList{kMissing + "/substitute"} << QString() << QString() << true << false;
    // fontCases stores the file under this name, because beforeBody names it.
    QTest::newRow("carried") << "odt" << declared(kCarried, "Fonts/carried.ttf") + styleP1() << kTextInP1
                             << QByteArray() << none << QStringList{kCarried + "/embedded"}
                             << postScriptName(kCarried) << QString() << false << false;
    QTest::newRow("carried by a flat document")
        << "fodt" << declaredWithData(kCarried, carriedFont) + styleP1() << kTextInP1 << QByteArray() << none
        << QStringList{kCarried + "/embedded"} << postScriptName(kCarried) << QString() << false << false;
    QTest::newRow("carried by a Word document")
        << "docx+font" << QByteArray() << QByteArray("<w:p><w:r><w:t>Body text.</w:t></w:r></w:p>") << QByteArray()
        << none << QStringList{kCarried + "/embedded"} << postScriptName(kCarried) << QString() << false << false;
    // Its embedding rights allow printing, not editing: the office does not load it.
    QTest::newRow("carried and refused")
        << "odt" << declared(kRefused, "Fonts/carried.ttf") + styleP1() << kTextInP1 << QByteArray() << none
        << QStringList{kRefused + "/substitute"} << QString() << postScriptName(kRefused) << true << false;
    // The kind "given" marks a font that --fonts supplied.
    QTest::newRow("given by --fonts") << "odt" << declared(kGiven) + styleP1() << kTextInP1 << QByteArray()
                                      << QStringList{"--fonts", m_root.filePath("given")}
                                      << QStringList{kGiven + "/given"} << postScriptName(kGiven) << QString() << false
                                      << false;
    // Only the given font's PostScript name starts with "ScrivoltInstalled-Given", so this row
    // tells the two apart. The plain "ScrivoltInstalled" prefix would match either one.
    QTest::newRow("given wins over installed")
        << "odt" << declared(kInstalled) + styleP1() << kTextInP1 << QByteArray()
        << QStringList{"--fonts", m_root.filePath("given-installed")} << QStringList{kInstalled + "/given"}
        << "ScrivoltInstalled-Given" << QString() << false << false;
    // "home" is a marker that fontCases removes before the run; it switches HOME to m_root/home.
    QTest::newRow("the user's own font") << "odt" << declared(kUsers) + styleP1() << kTextInP1 << QByteArray()
                                         << QStringList{"home"} << none << postScriptName(kUsers) << QString() << false
                                         << false;
}

void FontsTest::fontCases()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, beforeBody);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, styles);
    QFETCH(QStringList, options);
    QFETCH(QStringList, reported);
    QFETCH(QString, inPdf);
    QFETCH(QString, notInPdf);
    QFETCH(bool, warned);
    QFETCH(bool, fallback);

    QTemporaryDir folder;
    // "docx+font": a Word document that carries its font.
    const QString document = folder.filePath("document." + format.section(QLatin1Char('+'), 0, 0));
    if (format == QLatin1String("docx+font")) {
        QVERIFY(testdocs::writeDocxInThemeFonts(document, kCarried, kCarried, body,
                                                testdocs::renamedFont(kSansSource, kCarried, postScriptName(kCarried))));
    } else if (format == QLatin1String("docx")) {
        // Both theme fonts are named only through aliases, so each resolves to a twin.
        QVERIFY(testdocs::writeDocxInThemeFonts(document, kOriginal, kMetricOriginal, body));
    } else if (format == QLatin1String("fodt")) {
        QVERIFY(testdocs::writeFodtWithBody(document, body, beforeBody));
    } else {
        QMap<QString, QByteArray> carried;
        // A packaged document carries a font only when its declaration links to
        // "Fonts/carried.ttf"; the family is kRefused if beforeBody names it, else kCarried.
        if (beforeBody.contains("Fonts/carried.ttf")) {
            const QString family = beforeBody.contains(kRefused.toUtf8()) ? kRefused : kCarried;
            carried.insert(QStringLiteral("Fonts/carried.ttf"),
                           testdocs::renamedFont(kSansSource, family, postScriptName(family),
                                                 family == kRefused ? std::optional<quint16>(4) : std::nullopt));
        }
        QVERIFY(testdocs::writeOdtWithFonts(document, beforeBody, body, styles, carried));
    }
    QString home;
    // removeAll returns how many it removed, so the program never sees the marker.
    if (options.removeAll(QStringLiteral("home")) > 0)
        home = m_root.filePath("home");

    // The PDF goes to folder/pdf/document.pdf.
    const RunResult result = run(options + QStringList{"-o", folder.filePath("pdf"), document}, home);
    QCOMPARE(result.exitCode, 0);
    // A document absent from the report gives an empty object, so found stays empty and the
    // comparison with reported fails unless the row expects none.
    const QJsonObject line = result.documents.value(QFileInfo(document).fileName());
    QStringList found;
    QStringList named;
    for (const QJsonValue &font : line.value(QStringLiteral("fonts")).toArray()) {
        found << font[QStringLiteral("asked")].toString() + "/" + font[QStringLiteral("kind")].toString();
        const QJsonArray used = font[QStringLiteral("used")].toArray();
        // A substitute names what the PDF has in its place.
        QVERIFY(!used.isEmpty());
        for (const QJsonValue &name : used)
            named << name.toString();
    }
    // The order matters: QCOMPARE on lists checks the report's order too.
    QCOMPARE(found, reported);
    // The warning appears on standard error exactly when the row expects a substitute.
    QCOMPARE(result.errors.contains(QStringLiteral("its PDF lacks the font")), warned);
    const QJsonArray fallbackFonts = line.value(QStringLiteral("fallback")).toArray();
    // On failure, the message prints the whole report line.
    QVERIFY2(fallbackFonts.isEmpty() != fallback, qPrintable(QJsonDocument(line).toJson(QJsonDocument::Compact)));
    for (const QJsonValue &name : fallbackFonts)
        named << name.toString();

    // Every font that the report names is in the PDF, and so is the one the row expects.
    const QStringList pdfFonts = testdocs::pdfFonts(folder.filePath("pdf/document.pdf"));
    // Compares case-insensitively, by prefix, against the space-free name, so both a family and a
    // PostScript name can be passed.
    const auto inThePdf = [&](const QString &font) {
        return std::any_of(pdfFonts.cbegin(), pdfFonts.cend(), [&](const QString &name) {
            return name.startsWith(postScriptName(font), Qt::CaseInsensitive);
        });
    };
    // Covers both the "used" names of each font and the fallback fonts.
    for (const QString &font : named)
        QVERIFY2(inThePdf(font), qPrintable(font + " not in " + pdfFonts.join(", ")));
    if (!inPdf.isEmpty())
        QVERIFY2(inThePdf(inPdf), qPrintable(inPdf + " not in " + pdfFonts.join(", ")));
    if (!notInPdf.isEmpty())
        QVERIFY2(!inThePdf(notInPdf), qPrintable(pdfFonts.join(", ")));
    // A family that the report calls missing is not in the PDF.
    QVERIFY(!inThePdf(kMissing));
    // Each row converts one document, so at most one substitution is counted.
    QCOMPARE(result.summary.value(QStringLiteral("substituted")).toInt(), warned ? 1 : 0);
}

// A font that one document carries is the office's until it ends: the next document of the
// same office that asks for it must not get it.
void FontsTest::carriedFontStaysWithItsDocument_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("package") << "odt";
    QTest::newRow("flat document") << "fodt";
}

void FontsTest::carriedFontStaysWithItsDocument()
{
    QFETCH(QString, format);
    QTemporaryDir folder;
    // The carrier's file name comes first, and both files go to one run with the carrier first.
    const QString carrier = folder.filePath("a-carrier." + format);
    const QString asker = folder.filePath("b-asker.odt");
    const QByteArray font = testdocs::renamedFont(kSansSource, kCarried, postScriptName(kCarried));
    if (format == QLatin1String("fodt"))
        QVERIFY(testdocs::writeFodtWithBody(carrier, kTextInP1, declaredWithData(kCarried, font) + styleP1()));
    else
        QVERIFY(testdocs::writeOdtWithFonts(carrier, declared(kCarried, "Fonts/carried.ttf") + styleP1(), kTextInP1,
                                            {}, {{QStringLiteral("Fonts/carried.ttf"), font}}));
    // The asker only names the family and carries no source for it.
    QVERIFY(testdocs::writeOdtWithFonts(asker, declared(kCarried) + styleP1(), kTextInP1));

    const RunResult result = run({"-o", folder.filePath("pdf"), carrier, asker});
    QCOMPARE(result.exitCode, 0);
    // The first entry of each document's "fonts" is the one declared font.
    QCOMPARE(result.documents.value("a-carrier." + format)["fonts"][0]["kind"].toString(), QStringLiteral("embedded"));
    QCOMPARE(result.documents.value("b-asker.odt")["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    QVERIFY(testdocs::pdfFonts(folder.filePath("pdf/a-carrier.pdf")).join(",").contains(postScriptName(kCarried)));
    // If the carried font had stayed loaded, the asker's PDF would hold it.
    QVERIFY(!testdocs::pdfFonts(folder.filePath("pdf/b-asker.pdf")).join(",").contains(postScriptName(kCarried)));
}

void FontsTest::carriedFontsIgnored()
{
    QTemporaryDir folder;
    const QString carrier = folder.filePath("carrier.odt");
    QVERIFY(testdocs::writeOdtWithFonts(carrier, declared(kCarried, "Fonts/carried.ttf") + styleP1(), kTextInP1, {},
                                        {{QStringLiteral("Fonts/carried.ttf"),
                                          testdocs::renamedFont(kSansSource, kCarried, postScriptName(kCarried))}}));

    // --no-embedded-fonts makes the carried font count as a substitute.
    const RunResult result = run({"--no-embedded-fonts", "-o", folder.filePath("pdf"), carrier});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.documents.value("carrier.odt")["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    const QStringList fonts = testdocs::pdfFonts(folder.filePath("pdf/carrier.pdf"));
    // Without this, the check below would pass on a PDF that holds no fonts at all.
    QVERIFY(!fonts.isEmpty());
    QVERIFY2(!fonts.join(",").contains(postScriptName(kCarried)), qPrintable(fonts.join(",")));
}

// With --require-fonts a document whose PDF lacks a font fails and keeps its earlier PDF; one
// whose fonts are all in its PDF, as such or as twins, converts.
void FontsTest::requiredFonts()
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("missing.odt");
    const QString twin = folder.filePath("twin.odt");
    const QString suffixed = folder.filePath("suffixed.odt");
    QVERIFY(testdocs::writeOdtWithFonts(missing, declared(kMissing) + styleP1(), kTextInP1));
    QVERIFY(testdocs::writeOdtWithFonts(twin, declared(kOriginal) + styleP1(), kTextInP1));
    QVERIFY(testdocs::writeOdtWithFonts(suffixed, declared(kInstalled + ":wght=700") + styleP1(), kTextInP1));
    QVERIFY(QDir().mkpath(folder.filePath("pdf")));
    // Seven bytes stand in for an earlier PDF; a failed document must leave them unchanged.
    QFile earlier(folder.filePath("pdf/missing.pdf"));
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    earlier.close();

    const RunResult result = run({"--require-fonts", "-o", folder.filePath("pdf"), missing, twin, suffixed});
    // One failed document makes the whole run exit with 1.
    QCOMPARE(result.exitCode, 1);
    const QJsonObject failed = result.documents.value("missing.odt");
    QCOMPARE(failed["status"].toString(), QStringLiteral("failed"));
    // The reason names the missing family.
    QVERIFY2(failed["reason"].toString().contains(kMissing), qPrintable(failed["reason"].toString()));
    QCOMPARE(failed["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    // A twin counts as present, so --require-fonts passes it.
    QCOMPARE(result.documents.value("twin.odt")["status"].toString(), QStringLiteral("converted"));
    QCOMPARE(result.documents.value("suffixed.odt")["status"].toString(), QStringLiteral("converted"));
    // Reopened to read what the run left in place.
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
}

// --fonts takes only what fontconfig reads as fonts: what it cannot use is named, with the
// system's reason when it cannot be read, and a folder left with nothing usable is a usage error.
void FontsTest::fontFolderMustHoldFonts_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<int>("status");
    // Texts that standard error must hold; "ROOT" stands for the test's folder.
    QTest::addColumn<QStringList>("told");
    // A folder that does not exist is a usage error (status 2) whose message names --fonts.
    QTest::newRow("missing") << "no such folder" << 2 << QStringList{"--fonts"};
    QTest::newRow("empty") << "empty" << 2 << QStringList{"holds no font file"};
    // A file given where a folder is expected.
    QTest::newRow("a file") << "bad/text.ttf" << 2 << QStringList{"--fonts"};
    // Each unusable file is named, and a dangling link gets the system's reason.
    QTest::newRow("nothing but files that are not fonts")
        << "bad" << 2
        << QStringList{"not a font: ROOT/bad/empty.ttf", "not a font: ROOT/bad/text.ttf",
                       "not a font: ROOT/bad/truncated.ttf", "ROOT/bad/gone.ttf cannot be read: No such file or directory"};
    // One usable font lets the run succeed, and the others draw only a warning.
    QTest::newRow("a font beside them") << "mixed" << 0
                                        << QStringList{"warning: --fonts: not a font: ROOT/mixed/sub/text.ttf"};
    // An unreadable subfolder leaves nothing usable, so it is a usage error.
    QTest::newRow("a folder that cannot be read") << "locked" << 2 << QStringList{"ROOT/locked/sub cannot be read: Permission denied"};
}

void FontsTest::fontFolderMustHoldFonts()
{
    QFETCH(QString, folder);
    QFETCH(int, status);
    QFETCH(QStringList, told);
    // For root, the locked folder would be readable, and the case would test nothing.
    if (folder == QLatin1String("locked") && ::geteuid() == 0)
        QSKIP("root reads every folder");
    QTemporaryDir root;
    const QByteArray font = testdocs::renamedFont(kSansSource, kGiven, postScriptName(kGiven));
    QVERIFY(QDir(root.path()).mkdir("empty"));
    QVERIFY(writeText(root.filePath("bad/text.ttf"), "not a font\n"));
    // Opening for writing creates a zero-byte file.
    QVERIFY(QFile(root.filePath("bad/empty.ttf")).open(QIODevice::WriteOnly));
    // The first 2000 bytes of a real font, cut off.
    QVERIFY(writeText(root.filePath("bad/truncated.ttf"), font.left(2000)));
    // A link to a path that never exists, so reading it fails with "No such file or directory".
    QVERIFY(QFile::link(root.filePath("nowhere"), root.filePath("bad/gone.ttf")));
    QVERIFY(writeText(root.filePath("mixed/given.ttf"), font));
    QVERIFY(writeText(root.filePath("mixed/sub/text.ttf"), "not a font\n"));
    QVERIFY(writeText(root.filePath("locked/sub/given.ttf"), font));
    // With no permissions at all, the folder cannot be listed.
    QVERIFY(QFile::setPermissions(root.filePath("locked/sub"), {}));
    QVERIFY(testdocs::writeOdt(root.filePath("doc.odt"), QStringLiteral("word"), 1));

    QProcess process;
    // --dry-run produces no output, so the check at the end expects no pdf folder.
    process.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM), {"--dry-run", "--fonts", root.filePath(folder), "-o",
                                                             root.filePath("pdf"), root.filePath("doc.odt")});
    // 60000 ms is one minute.
    QVERIFY(process.waitForFinished(60000));
    // Permissions come back before any check can return early, so QTemporaryDir can still remove
    // the folder.
    QFile::setPermissions(root.filePath("locked/sub"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString errors = QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(process.exitCode(), status);
    for (const QString &text : told)
        QVERIFY2(errors.contains(QString(text).replace("ROOT", root.path())), qPrintable(errors));
    // Neither a dry run nor a usage error may create the output folder.
    QVERIFY(!QFileInfo::exists(root.filePath("pdf")));
}

// The window's office, made and called as the window does, draws a font that the user
// installed for themselves.
void FontsTest::usersFontReachesTheWindowsOffice()
{
    QTemporaryDir folder;
    const QString document = folder.filePath("users.odt");
    const QString pdf = folder.filePath("users.pdf");
    QVERIFY(testdocs::writeOdtWithFonts(document, declared(kUsers) + styleP1(), kTextInP1));
    // Kept so HOME can be restored once the office has ended.
    const QByteArray home = qgetenv("HOME");
    // The office then finds kUsers through ~/.local/share/fonts in the configuration that
    // FONTCONFIG_FILE names, set in initTestCase.
    qputenv("HOME", QFile::encodeName(m_root.filePath("home")));
    {
        office::LibreOfficeBridge bridge;
        const engine::ObjectRef desktop =
            bridge.createInstance(bridge.createServiceManager(), QStringLiteral("com.sun.star.frame.Desktop"));
        const engine::ObjectRef loaded = bridge.loadDocument(desktop, document);
        QVERIFY(loaded);
        QVERIFY(bridge.exportPdf(loaded, {pdf, {}, true}).success);
        // Ends the office so the PDF is complete before it is read.
        bridge.shutdown();
    }
    qputenv("HOME", home);
    const QStringList fonts = testdocs::pdfFonts(pdf);
    // The user's font must be among the PDF's embedded fonts.
    QVERIFY2(fonts.join(",").contains(postScriptName(kUsers)), qPrintable(fonts.join(",")));
}

// Runs the tests with a QCoreApplication; the moc include is needed because the Q_OBJECT class is
// declared in this .cpp.
QTEST_GUILESS_MAIN(FontsTest)
#include "tst_fonts.moc"
