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

namespace {

// The glyphs of an installed font under names that no machine has: what a document carries,
// what a run is given, and a given font that takes an installed family's name.
const QString kSourceFont = QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
const QString kMissing = QStringLiteral("Scrivolt Missing Sans");
const QString kCarried = QStringLiteral("Scrivolt Carried Sans");
const QString kGiven = QStringLiteral("Scrivolt Given Sans");
const QString kUsers = QStringLiteral("Scrivolt Users Sans");

struct RunResult
{
    int exitCode = -1;
    QString errors;
    // The report's line for each document, by file name.
    QHash<QString, QJsonObject> documents;
    QJsonObject summary;
};

QByteArray declared(const QString &family, const QByteArray &carriedFile = {})
{
    const QByteArray source = carriedFile.isEmpty()
        ? QByteArray()
        : R"(<svg:font-face-src><svg:font-face-uri xlink:href=")" + carriedFile
            + R"(" xlink:type="simple"><svg:font-face-format svg:string="truetype"/></svg:font-face-uri></svg:font-face-src>)";
    return R"(<office:font-face-decls><style:font-face style:name="Asked" svg:font-family="')" + family.toUtf8() + "'\">"
        + source + "</style:font-face></office:font-face-decls>";
}

// A paragraph style P1 set in the declared font, in the slot given.
QByteArray styleP1(const QByteArray &slotAttribute = "style:font-name")
{
    return R"(<office:automatic-styles><style:style style:name="P1" style:family="paragraph"><style:text-properties )"
        + slotAttribute + R"(="Asked"/></style:style></office:automatic-styles>)";
}

const QByteArray kPlainText = "<text:p>Plain text in the default font.</text:p>";
const QByteArray kTextInP1 = R"(<text:p text:style-name="P1">Text set in the asked font.</text:p>)";

// styles.xml with the declared font set on the standard page's header only.
QByteArray headerIn(const QString &family)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2">)"
        + declared(family)
        + R"(<office:automatic-styles><style:style style:name="MP1" style:family="paragraph"><style:text-properties style:font-name="Asked"/></style:style><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21cm" fo:page-height="29.7cm"/><style:header-style><style:header-footer-properties fo:min-height="0.5cm"/></style:header-style></style:page-layout></office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p text:style-name="MP1">Header text.</text:p></style:header></style:master-page></office:master-styles></office:document-styles>)";
}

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
    void carriedFontStaysWithItsDocument();
    void carriedFontsIgnored();
    void requiredFonts();
    void fontFolderMustHoldFonts_data();
    void fontFolderMustHoldFonts();
    void usersFontReachesTheWindowsOffice();

private:
    RunResult run(const QStringList &arguments, const QString &home = QString());
    bool writeFont(const QString &path, const QString &family, const QString &postScript = QString());

    QTemporaryDir m_root;
};

void FontsTest::initTestCase()
{
    QVERIFY(m_root.isValid());
    QVERIFY2(QFile::exists(kSourceFont), "fonts-dejavu-core is needed");
    QVERIFY(writeFont(m_root.filePath("given/given.ttf"), kGiven));
    QVERIFY(writeFont(m_root.filePath("given-carlito/carlito.ttf"), QStringLiteral("Carlito"),
                      QStringLiteral("ScrivoltGivenCarlito")));
    QVERIFY(writeFont(m_root.filePath("home/.local/share/fonts/users.ttf"), kUsers));
    QVERIFY(QDir().mkpath(m_root.filePath("cache")));
}

bool FontsTest::writeFont(const QString &path, const QString &family, const QString &postScript)
{
    const QByteArray font =
        testdocs::renamedFont(kSourceFont, family, postScript.isEmpty() ? postScriptName(family) : postScript);
    QFile file(path);
    return !font.isEmpty() && QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(font) == font.size();
}

RunResult FontsTest::run(const QStringList &arguments, const QString &home)
{
    const QString report = m_root.filePath("report.jsonl");
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.isEmpty() ? m_root.filePath("empty-home") : home);
    // The office profile is kept between runs; fontconfig's cache of the user's fonts is not.
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_root.filePath("cache"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM),
                  QStringList{QStringLiteral("--report"), report, QStringLiteral("-j1")} + arguments);
    RunResult result;
    if (!process.waitForFinished(300000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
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
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("beforeBody");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("styles");
    QTest::addColumn<QStringList>("options");
    // "asked/kind" for each family of the report's "fonts".
    QTest::addColumn<QStringList>("reported");
    // A font the PDF must embed (without subset prefix); empty: every one the report says is used.
    QTest::addColumn<QString>("inPdf");
    QTest::addColumn<bool>("warned");

    const QStringList none;
    const QString givenFolder = m_root.filePath("given");
    QTest::newRow("installed") << "odt" << declared(QStringLiteral("Liberation Serif")) + styleP1() << kTextInP1
                               << QByteArray() << none << none << "LiberationSerif" << false;
    // The free twins that the package depends on, each drawn in place of its original.
    const QList<QPair<QString, QString>> twins{{"Calibri", "Carlito"},
                                               {"Cambria", "Caladea"},
                                               {"Arial", "LiberationSans"},
                                               {"Helvetica", "LiberationSans"},
                                               {"Times New Roman", "LiberationSerif"},
                                               {"Courier New", "LiberationMono"}};
    for (const auto &[original, twin] : twins)
        QTest::addRow("twin of %s", qPrintable(original))
            << "odt" << declared(original) + styleP1() << kTextInP1 << QByteArray() << none
            << QStringList{original + "/twin"} << twin << false;
    QTest::newRow("Word's default theme fonts") << "docx" << QByteArray()
                          << QByteArray("<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Heading</w:t>"
                                        "</w:r></w:p><w:p><w:r><w:t>Body text.</w:t></w:r></w:p>")
                          << QByteArray() << none << QStringList{"Cambria/twin", "Calibri/twin"} << "Carlito" << false;
    QTest::newRow("missing") << "odt" << declared(kMissing) + styleP1() << kTextInP1 << QByteArray() << none
                             << QStringList{kMissing + "/substitute"} << QString() << true;
    QTest::newRow("declared only") << "odt" << declared(kMissing) + styleP1() << kPlainText << QByteArray() << none
                                   << none << QString() << false;
    QTest::newRow("Asian slot, Latin text") << "odt" << declared(kMissing) + styleP1("style:font-name-asian")
                                            << kTextInP1 << QByteArray() << none << none << QString() << false;
    QTest::newRow("complex slot, Arabic text")
        << "odt" << declared(kMissing) + styleP1("style:font-name-complex")
        << QStringLiteral("<text:p text:style-name=\"P1\">Latin and \u0646\u0635 \u0639\u0631\u0628\u064A</text:p>").toUtf8()
        << QByteArray() << none << QStringList{kMissing + "/substitute"} << QString() << true;
    QTest::newRow("Asian slot, Chinese text")
        << "odt" << declared(kMissing) + styleP1("style:font-name-asian")
        << QStringLiteral("<text:p text:style-name=\"P1\">Latin and \u4E2D\u6587\u6587\u672C</text:p>").toUtf8()
        << QByteArray() << none << QStringList{kMissing + "/substitute"} << QString() << true;
    QTest::newRow("header only") << "odt" << QByteArray() << kPlainText << headerIn(kMissing) << none
                                 << QStringList{kMissing + "/substitute"} << QString() << true;
    QTest::newRow("carried") << "odt" << declared(kCarried, "Fonts/carried.ttf") + styleP1() << kTextInP1
                             << QByteArray() << none << QStringList{kCarried + "/embedded"}
                             << postScriptName(kCarried) << false;
    QTest::newRow("carried by a Word document")
        << "docx+font" << QByteArray() << QByteArray("<w:p><w:r><w:t>Body text.</w:t></w:r></w:p>") << QByteArray() << none
        << QStringList{kCarried + "/embedded"} << postScriptName(kCarried) << false;
    QTest::newRow("given by --fonts") << "odt" << declared(kGiven) + styleP1() << kTextInP1 << QByteArray()
                                      << QStringList{"--fonts", givenFolder} << QStringList{kGiven + "/given"}
                                      << postScriptName(kGiven) << false;
    QTest::newRow("given wins over installed")
        << "odt" << declared(QStringLiteral("Carlito")) + styleP1() << kTextInP1 << QByteArray()
        << QStringList{"--fonts", m_root.filePath("given-carlito")} << QStringList{"Carlito/given"}
        << "ScrivoltGivenCarlito" << false;
    QTest::newRow("the user's own font") << "odt" << declared(kUsers) + styleP1() << kTextInP1 << QByteArray()
                                         << QStringList{"home"} << none << postScriptName(kUsers) << false;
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
    QFETCH(bool, warned);

    QTemporaryDir folder;
    // "docx+font": a Word document that carries its font.
    const QString document = folder.filePath("document." + format.section(QLatin1Char('+'), 0, 0));
    if (format == QLatin1String("docx+font")) {
        QVERIFY(testdocs::writeDocxInThemeFonts(document, kCarried, kCarried, body,
                                                testdocs::renamedFont(kSourceFont, kCarried, postScriptName(kCarried))));
    } else if (format == QLatin1String("docx")) {
        QVERIFY(testdocs::writeDocxInThemeFonts(document, QStringLiteral("Calibri"), QStringLiteral("Cambria"), body));
    } else {
        QMap<QString, QByteArray> carried;
        if (beforeBody.contains("Fonts/carried.ttf"))
            carried.insert(QStringLiteral("Fonts/carried.ttf"),
                           testdocs::renamedFont(kSourceFont, kCarried, postScriptName(kCarried)));
        QVERIFY(testdocs::writeOdtWithFonts(document, beforeBody, body, styles, carried));
    }
    QString home;
    if (options.removeAll(QStringLiteral("home")) > 0)
        home = m_root.filePath("home");

    const RunResult result = run(options + QStringList{"-o", folder.filePath("pdf"), document}, home);
    QCOMPARE(result.exitCode, 0);
    const QJsonObject line = result.documents.value(QFileInfo(document).fileName());
    QStringList found;
    QStringList used;
    for (const QJsonValue &font : line.value(QStringLiteral("fonts")).toArray()) {
        found << font[QStringLiteral("asked")].toString() + "/" + font[QStringLiteral("kind")].toString();
        for (const QJsonValue &name : font[QStringLiteral("used")].toArray())
            used << name.toString();
    }
    QCOMPARE(found, reported);
    QCOMPARE(result.errors.contains(QStringLiteral("is not installed")), warned);

    // The font named, or else every font that the report says is used, is in the PDF.
    const QStringList pdfFonts = testdocs::pdfFonts(folder.filePath("pdf/document.pdf"));
    const QStringList expected = !inPdf.isEmpty() ? QStringList{inPdf} : used;
    for (const QString &font : expected) {
        const bool drawn = std::any_of(pdfFonts.cbegin(), pdfFonts.cend(), [&](const QString &name) {
            return name.startsWith(postScriptName(font), Qt::CaseInsensitive);
        });
        QVERIFY2(drawn, qPrintable(font + " not in " + pdfFonts.join(", ")));
    }
    // A family that the report calls missing is not in the PDF.
    QVERIFY(!pdfFonts.join(",").contains(postScriptName(kMissing)));
    QCOMPARE(result.summary.value(QStringLiteral("substituted")).toInt(), warned ? 1 : 0);
}

// A font that one document carries is the office's until it ends: the next document of the
// same office that asks for it must not get it.
void FontsTest::carriedFontStaysWithItsDocument()
{
    QTemporaryDir folder;
    const QString carrier = folder.filePath("a-carrier.odt");
    const QString asker = folder.filePath("b-asker.odt");
    QVERIFY(testdocs::writeOdtWithFonts(carrier, declared(kCarried, "Fonts/carried.ttf") + styleP1(), kTextInP1, {},
                                        {{QStringLiteral("Fonts/carried.ttf"),
                                          testdocs::renamedFont(kSourceFont, kCarried, postScriptName(kCarried))}}));
    QVERIFY(testdocs::writeOdtWithFonts(asker, declared(kCarried) + styleP1(), kTextInP1));

    const RunResult result = run({"-o", folder.filePath("pdf"), carrier, asker});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.documents.value("b-asker.odt")["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    QVERIFY(testdocs::pdfFonts(folder.filePath("pdf/a-carrier.pdf")).join(",").contains(postScriptName(kCarried)));
    QVERIFY(!testdocs::pdfFonts(folder.filePath("pdf/b-asker.pdf")).join(",").contains(postScriptName(kCarried)));
}

void FontsTest::carriedFontsIgnored()
{
    QTemporaryDir folder;
    const QString carrier = folder.filePath("carrier.odt");
    QVERIFY(testdocs::writeOdtWithFonts(carrier, declared(kCarried, "Fonts/carried.ttf") + styleP1(), kTextInP1, {},
                                        {{QStringLiteral("Fonts/carried.ttf"),
                                          testdocs::renamedFont(kSourceFont, kCarried, postScriptName(kCarried))}}));

    const RunResult result = run({"--no-embedded-fonts", "-o", folder.filePath("pdf"), carrier});
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.documents.value("carrier.odt")["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    const QStringList fonts = testdocs::pdfFonts(folder.filePath("pdf/carrier.pdf"));
    QVERIFY(!fonts.isEmpty());
    QVERIFY2(!fonts.join(",").contains(postScriptName(kCarried)), qPrintable(fonts.join(",")));
}

// With --require-fonts a document that needs a missing font fails and keeps its earlier PDF;
// one whose fonts all have twins converts.
void FontsTest::requiredFonts()
{
    QTemporaryDir folder;
    const QString missing = folder.filePath("missing.odt");
    const QString twin = folder.filePath("twin.odt");
    QVERIFY(testdocs::writeOdtWithFonts(missing, declared(kMissing) + styleP1(), kTextInP1));
    QVERIFY(testdocs::writeOdtWithFonts(twin, declared(QStringLiteral("Calibri")) + styleP1(), kTextInP1));
    QVERIFY(QDir().mkpath(folder.filePath("pdf")));
    QFile earlier(folder.filePath("pdf/missing.pdf"));
    QVERIFY(earlier.open(QIODevice::WriteOnly) && earlier.write("earlier") == 7);
    earlier.close();

    const RunResult result = run({"--require-fonts", "-o", folder.filePath("pdf"), missing, twin});
    QCOMPARE(result.exitCode, 1);
    const QJsonObject failed = result.documents.value("missing.odt");
    QCOMPARE(failed["status"].toString(), QStringLiteral("failed"));
    QVERIFY2(failed["reason"].toString().contains(kMissing), qPrintable(failed["reason"].toString()));
    QCOMPARE(failed["fonts"][0]["kind"].toString(), QStringLiteral("substitute"));
    QCOMPARE(result.documents.value("twin.odt")["status"].toString(), QStringLiteral("converted"));
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("earlier"));
}

void FontsTest::fontFolderMustHoldFonts_data()
{
    QTest::addColumn<QString>("folder");
    QTest::newRow("missing") << "no such folder";
    QTest::newRow("empty") << "empty";
    QTest::newRow("a file") << "file.ttf";
}

void FontsTest::fontFolderMustHoldFonts()
{
    QFETCH(QString, folder);
    QTemporaryDir root;
    QVERIFY(QDir(root.path()).mkdir("empty"));
    QFile file(root.filePath("file.ttf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(testdocs::writeOdt(root.filePath("doc.odt"), QStringLiteral("word"), 1));

    QProcess process;
    process.start(QStringLiteral(SCRIVOLT_CONVERT_PROGRAM),
                  {"--fonts", root.filePath(folder), "-o", root.filePath("pdf"), root.filePath("doc.odt")});
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardError().contains("--fonts"));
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
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(m_root.filePath("home")));
    {
        office::LibreOfficeBridge bridge;
        const engine::ObjectRef desktop =
            bridge.createInstance(bridge.createServiceManager(), QStringLiteral("com.sun.star.frame.Desktop"));
        const engine::ObjectRef loaded = bridge.loadDocument(desktop, document);
        QVERIFY(loaded);
        QVERIFY(bridge.exportPdf(loaded, {pdf, {}, true}).success);
        bridge.shutdown();
    }
    qputenv("HOME", home);
    const QStringList fonts = testdocs::pdfFonts(pdf);
    QVERIFY2(fonts.join(",").contains(postScriptName(kUsers)), qPrintable(fonts.join(",")));
}

QTEST_GUILESS_MAIN(FontsTest)
#include "tst_fonts.moc"
