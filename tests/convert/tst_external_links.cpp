#include "convert/external_links.h"
#include "support/office_documents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace convert;

namespace {

QByteArray image(const QByteArray &target)
{
    return R"(<text:p><draw:frame draw:name="p" svg:width="1cm" svg:height="1cm"><draw:image xlink:href=")" + target
        + R"(" xlink:type="simple"/></draw:frame></text:p>)";
}

const QByteArray kHyperlink = R"(<text:p><text:a xlink:href="http://example.invalid/page" xlink:type="simple">a link</text:a></text:p>)";
const QByteArray kOwnPicture = image("Pictures/own.png");
const QByteArray kSection =
    R"(<text:section text:name="s"><text:section-source xlink:href="file:///etc/hostname" text:filter-name="Text"/></text:section>)";
const QByteArray kDde =
    R"(<text:p><text:dde-connection-decls><text:dde-connection-decl office:name="d" office:dde-application="soffice" office:dde-topic="/srv/data/table.ods" office:dde-item="A1"/></text:dde-connection-decls></text:p>)";

} // namespace

class TestExternalLinks : public QObject
{
    Q_OBJECT

private slots:
    void linksTheOfficeWouldFetch_data();
    void linksTheOfficeWouldFetch();
    void refusedLinksAreJudgedByRealPath();

private:
    QTemporaryDir m_folder;
};

void TestExternalLinks::linksTheOfficeWouldFetch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("links");
    const QDir folder(m_folder.path());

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
    QVERIFY(testdocs::writeTruncatedOdt(folder.filePath("damaged.odt")));
    QTest::newRow("damaged package") << "damaged.odt" << QStringList();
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
    QVERIFY(QFile::link(folder.filePath("secret"), folder.filePath("in/door")));
    const QString document = folder.filePath("in/sub/doc.odt");
    QVERIFY(testdocs::writeOdtWithBody(document, image("../../logo.png") + image("../../door/key.png")
                                                     + image("../../../secret/key.png") + image("https://192.0.2.1/x")));

    const QStringList roots = readableRoots({folder.filePath("in")}, QString());
    QCOMPARE(roots, QStringList{QFileInfo(folder.filePath("in")).canonicalFilePath()});
    const QStringList warnings = refusedLinks(document, roots);
    QCOMPARE(warnings.size(), 3);
    QVERIFY(warnings.at(0).contains("../../door/key.png"));
    QVERIFY(warnings.at(1).contains("../../../secret/key.png"));
    QVERIFY(warnings.at(2).contains("network") && warnings.at(2).contains("https://192.0.2.1/x"));

    // A named file allows its own folder and what lies beneath it.
    QCOMPARE(readableRoots({document}, QString()), QStringList{QFileInfo(folder.filePath("in/sub")).canonicalFilePath()});
    QCOMPARE(refusedLinks(document, readableRoots({document}, QString())).size(), 4);
}

QTEST_GUILESS_MAIN(TestExternalLinks)
#include "tst_external_links.moc"
