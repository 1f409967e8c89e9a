/*
 * Checks convert's link scanning: externalLinks lists the targets a document would make the office
 * fetch from outside its package, readableRoots and refusedLinks turn targets outside allowed
 * folders into warnings, and scanLinks with ScanLimits reports whether a scan finished within its
 * bounds. Test files are built in a QTemporaryDir member that lives as long as the test object.
 * Some come from testdocs writers, others are written by hand: ZIP packages through
 * testdocs::zipOf, HTML, RTF, a named pipe and a file with a fixed binary header. Each data
 * function creates the files its test function later opens by name.
 */
#include "convert/external_links.h"
#include "support/office_documents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace convert;

namespace {

// Wraps target unescaped in an xlink:href, so targets must already be valid inside an XML
// attribute.
QByteArray image(const QByteArray &target)
{
    return R"(<text:p><draw:frame draw:name="p" svg:width="1cm" svg:height="1cm"><draw:image xlink:href=")" + target
        + R"(" xlink:type="simple"/></draw:frame></text:p>)";
}

// A hyperlink is only followed on a click, and rows expect it never listed.
const QByteArray kHyperlink = R"(<text:p><text:a xlink:href="http://example.invalid/page" xlink:type="simple">a link</text:a></text:p>)";
// A path inside the package, which rows expect left out.
const QByteArray kOwnPicture = image("Pictures/own.png");
// A section whose text is read from a file outside the package; rows expect its href reported.
const QByteArray kSection =
    R"(<text:section text:name="s"><text:section-source xlink:href="file:///etc/hostname" text:filter-name="Text"/></text:section>)";
// Rows expect a DDE connection reported by its topic.
const QByteArray kDde =
    R"(<text:p><text:dde-connection-decls><text:dde-connection-decl office:name="d" office:dde-application="soffice" office:dde-topic="/srv/data/table.ods" office:dde-item="A1"/></text:dde-connection-decls></text:p>)";

// Fails on a short write as well as on a failed open.
bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Declares every namespace the body snippets use, so hand-built parts parse without the testdocs
// writers.
const QByteArray kContentStart = R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"><office:body><office:text>)";
const QByteArray kContentEnd = "</office:text></office:body></office:document-content>";

QByteArray content(const QByteArray &body)
{
    return kContentStart + body + kContentEnd;
}

// The anchor points at a web page and the image at target; rows expect only the image's target
// reported.
QByteArray svgLinking(const QByteArray &target)
{
    const QByteArray start = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                             "width=\"10\" height=\"10\"><a xlink:href=\"http://example.invalid/\"><image href=\"";
    return start + target + "\" width=\"10\" height=\"10\"/></a></svg>";
}

testdocs::ZipPart mimetype()
{
    return {{"mimetype"}, "application/vnd.oasis.opendocument.text"};
}

} // namespace

class TestExternalLinks : public QObject
{
    Q_OBJECT

private slots:
    void linksTheOfficeWouldFetch_data();
    void linksTheOfficeWouldFetch();
    void refusedLinksAreJudgedByRealPath();
    void scanIsBounded_data();
    void scanIsBounded();

private:
    // Outlives each data function, so the files it writes remain for the matching test function.
    QTemporaryDir m_folder;
};

void TestExternalLinks::linksTheOfficeWouldFetch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("links");
    const QDir folder(m_folder.path());

    // Expected links follow body order: the two outside images, the section source, then the DDE
    // topic; QCOMPARE on lists is order-sensitive.
    QVERIFY(testdocs::writeOdtWithBody(folder.filePath("every kind.odt"),
                                       kHyperlink + kOwnPicture + image("../beside.png")
                                           + image("http://192.0.2.1/x.png") + kSection + kDde));
    QTest::newRow("odt: images, section, DDE; no hyperlink, no own picture")
        << "every kind.odt"
        << QStringList{"../beside.png", "http://192.0.2.1/x.png", "file:///etc/hostname", "/srv/data/table.ods"};
    QVERIFY(testdocs::writeFodtWithBody(folder.filePath("flat.fodt"), kHyperlink + image("beside.png")));
    QTest::newRow("fodt") << "flat.fodt" << QStringList{"beside.png"};
    QVERIFY(testdocs::writeDocxLinkingImage(folder.filePath("word.docx"), "file:///home/someone/x.png"));
    QTest::newRow("docx: external image, not the hyperlink") << "word.docx" << QStringList{"file:///home/someone/x.png"};
    QVERIFY(testdocs::writeOdt(folder.filePath("plain.odt"), "plain", 1));
    QTest::newRow("no links") << "plain.odt" << QStringList();
    // A package that cannot be read yields an empty list, not an error.
    QVERIFY(testdocs::writeTruncatedOdt(folder.filePath("damaged.odt")));
    QTest::newRow("damaged package") << "damaged.odt" << QStringList();

    // What the office follows besides the document's own content.
    QVERIFY(writeBytes(folder.filePath("svg inside.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content(image("Pictures/p.svg"))},
                              {{"Pictures/p.svg"}, svgLinking("file:///dev/shm/x.png"), true}})));
    // The SVG inside the package is scanned too: its in-package path is not reported, but its link
    // out is.
    QTest::newRow("embedded SVG linking out") << "svg inside.odt" << QStringList{"file:///dev/shm/x.png"};
    // linked.svg sits in the document's folder, so "../linked.svg" reaches it; the expected list
    // holds that link and then the one the SVG names, as written.
    QVERIFY(writeBytes(folder.filePath("linked.svg"), svgLinking("../secret.png")));
    QVERIFY(testdocs::writeOdtWithBody(folder.filePath("svg beside.odt"), image("../linked.svg")));
    QTest::newRow("linked SVG linking further") << "svg beside.odt" << QStringList{"../linked.svg", "../secret.png"};
    // The main content is empty, so the link can be found only in the embedded object's own
    // content part.
    QVERIFY(writeBytes(folder.filePath("object.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")},
                              {{"Object 1/content.xml"}, content(image("/srv/object.png")), true}})));
    QTest::newRow("embedded object's own link") << "object.odt" << QStringList{"/srv/object.png"};
    // Both parts are named content.xml and only the second holds a link, so a repeated name must
    // not hide a later part.
    QVERIFY(writeBytes(folder.filePath("two contents.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")},
                              {{"content.xml"}, content(image("/srv/second.png"))}})));
    QTest::newRow("second content.xml") << "two contents.odt" << QStringList{"/srv/second.png"};
    // A part that names no link in UTF-8 may still hold one.
    QByteArray wide = content(image("/srv/wide.png")).replace("UTF-8", "UTF-16");
    // Prefixes a byte-order mark and copies the UTF-16 code units; wide.size() * 2 bytes is the
    // right length because the content is ASCII, one character per byte.
    wide = QByteArray("\xFF\xFE")
        + QByteArray(reinterpret_cast<const char *>(QString::fromUtf8(wide).utf16()), wide.size() * 2);
    QVERIFY(writeBytes(folder.filePath("wide.odt"), testdocs::zipOf({mimetype(), {{"content.xml"}, wide}})));
    QTest::newRow("content in UTF-16") << "wide.odt" << QStringList{"/srv/wide.png"};
    // The file is HTML despite its name; only the image source is expected, not the anchor's href.
    QVERIFY(writeBytes(folder.filePath("page.odt"),
                       R"(<!DOCTYPE html><html><body><a href="/srv/a.html">a</a><img src="/srv/html.png"></body></html>)"));
    QTest::newRow("HTML named .odt") << "page.odt" << QStringList{"/srv/html.png"};
    // Inside the raw string the RTF doubles each backslash, and the expected path has single ones,
    // so the scanner must undo RTF escaping.
    QVERIFY(writeBytes(folder.filePath("rich.odt"),
                       R"({\rtf1{\field{\*\fldinst INCLUDEPICTURE "C:\\pictures\\rtf.png" \\d}}})"));
    QTest::newRow("RTF named .odt") << "rich.odt" << QStringList{"C:\\pictures\\rtf.png"};
}

void TestExternalLinks::linksTheOfficeWouldFetch()
{
    QFETCH(QString, name);
    QFETCH(QStringList, links);
    QCOMPARE(externalLinks(QDir(m_folder.path()).filePath(name)), links);
}

void TestExternalLinks::refusedLinksAreJudgedByRealPath()
{
    QTemporaryDir root;
    const QDir folder(root.path());
    QVERIFY(folder.mkpath("in/sub") && folder.mkpath("secret"));
    // in/door is a symbolic link to secret, a folder outside the allowed root in.
    QVERIFY(QFile::link(folder.filePath("secret"), folder.filePath("in/door")));
    const QString document = folder.filePath("in/sub/doc.odt");
    // Seen from in/sub, "../../logo.png" stays in in, "../../door/key.png" enters secret through
    // the link, "../../../secret/key.png" reaches secret directly, and the last is a network
    // address.
    QVERIFY(testdocs::writeOdtWithBody(document, image("../../logo.png") + image("../../door/key.png")
                                                     + image("../../../secret/key.png") + image("https://192.0.2.1/x")));

    const QStringList roots = readableRoots({folder.filePath("in")});
    // Roots come back as canonical paths, so allowed paths are compared after symbolic links are
    // resolved.
    QCOMPARE(roots, QStringList{QFileInfo(folder.filePath("in")).canonicalFilePath()});
    const QStringList warnings = refusedLinks(document, roots);
    // Three of the four are refused, in link order, each warning quoting the link as written;
    // logo.png passes because in/logo.png lies under the root.
    QCOMPARE(warnings.size(), 3);
    QVERIFY(warnings.at(0).contains("../../door/key.png"));
    QVERIFY(warnings.at(1).contains("../../../secret/key.png"));
    QVERIFY(warnings.at(2).contains("network") && warnings.at(2).contains("https://192.0.2.1/x"));

    // A named file allows itself alone, not its folder.
    QCOMPARE(readableRoots({document}), QStringList{QFileInfo(document).canonicalFilePath()});
    // With only the document allowed, logo.png is refused as well, making four.
    QCOMPARE(refusedLinks(document, readableRoots({document})).size(), 4);
}

void TestExternalLinks::scanIsBounded_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("unpackedLimit");
    QTest::addColumn<bool>("complete");
    const QDir folder(m_folder.path());
    // One 64 MiB part listed many times is read once; a 65 KB file is no reason for minutes.
    const QByteArray large(64 << 20, ' ');
    QStringList aliases;
    for (int i = 0; i < 200; ++i)
        aliases << QStringLiteral("Pictures/%1.xml").arg(i);
    QVERIFY(writeBytes(folder.filePath("six aliases.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")}, {aliases.mid(0, 6), large, true}})));
    // Six names times 64 MiB would be 384 MiB, over the 256 MiB limit, yet the scan is expected to
    // complete, so shared data must be counted once.
    QTest::newRow("one 64 MiB part listed 6 times") << "six aliases.odt" << (qint64(256) << 20) << true;
    QVERIFY(writeBytes(folder.filePath("200 aliases.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")}, {aliases, large, true}})));
    // Two hundred names would total 12800 MiB; the row still expects completion.
    QTest::newRow("one 64 MiB part listed 200 times") << "200 aliases.odt" << (qint64(256) << 20) << true;
    QVERIFY(writeBytes(folder.filePath("larger part.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")}, {{"big.xml"}, large + ' ', true}})));
    // One byte over 64 MiB leaves the scan incomplete although the total stays under the 256 MiB
    // limit.
    QTest::newRow("a part over 64 MiB") << "larger part.odt" << (qint64(256) << 20) << false;
    // 600 << 10 bytes is 600 KiB, 614400 bytes.
    const QByteArray some(600 << 10, ' ');
    QVERIFY(writeBytes(folder.filePath("two parts.odt"),
                       testdocs::zipOf({mimetype(), {{"content.xml"}, content("")}, {{"a.xml"}, some, true},
                              {{"b.xml"}, some, true}})));
    // Two such parts total 1228800 bytes, over 1 MiB (1048576) but within 2 MiB (2097152), which
    // decides the next two rows.
    QTest::newRow("parts together over the limit") << "two parts.odt" << qint64(1 << 20) << false;
    QTest::newRow("parts together within the limit") << "two parts.odt" << qint64(2 << 20) << true;
    // Opening a named pipe for reading blocks until a writer appears; the row expects an
    // incomplete result instead of waiting.
    QVERIFY(::mkfifo(QFile::encodeName(folder.filePath("pipe.odt")).constData(), 0600) == 0);
    QTest::newRow("a named pipe is not waited on") << "pipe.odt" << (qint64(256) << 20) << false;
    // Eight fixed header bytes and 600 KiB of spaces; such a file is reported as not fully
    // examined.
    QVERIFY(writeBytes(folder.filePath("old.doc"), QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1") + some));
    QTest::newRow("a kind whose links are not read") << "old.doc" << (qint64(256) << 20) << false;
}

void TestExternalLinks::scanIsBounded()
{
    QFETCH(QString, name);
    QFETCH(qint64, unpackedLimit);
    QFETCH(bool, complete);
    ScanLimits limits;
    limits.unpackedBytes = unpackedLimit;
    const QString path = QDir(m_folder.path()).filePath(name);
    QCOMPARE(scanLinks(path, limits).complete, complete);
    // The whole temporary folder is allowed, so the only possible warning is the incomplete one,
    // prefixed with the given display name.
    const QStringList warnings = refusedLinks(path, {m_folder.path()}, QStringLiteral("standard input"), limits);
    QCOMPARE(warnings.size(), complete ? 0 : 1);
    if (!complete)
        QVERIFY2(warnings.constFirst().startsWith("standard input: links not all examined"),
                 qPrintable(warnings.constFirst()));
}

QTEST_GUILESS_MAIN(TestExternalLinks)
#include "tst_external_links.moc"
