/*
 * Checks, one data row at a time, whether convert::documentFonts reports a family that a test
 * document sets on only one kind of text. setOn_data builds rows of format, body markup and
 * expected answer. setOn writes a temporary document of that format through the testdocs helpers,
 * adding the shared font declarations and styles around each row's body. It then checks whether
 * the asked family is among those reported. Rows expecting true set the font on text that is
 * drawn; rows expecting false set it only on comments, pictures, blank text, deleted runs or field
 * codes.
 */
#include "convert/document_fonts.h"
#include "support/office_documents.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// The family that Word runs name directly and that the declarations map to; setOn decodes it from
// UTF-8 before searching the reported families.
const QByteArray kAsked = "Scrivolt Asked Sans";

// Maps the style name Asked to the family, written in single quotes inside svg:font-family, so
// rows expecting true need the family reported without those quotes.
const QByteArray kDeclarations =
    R"(<office:font-face-decls><style:font-face style:name="Asked" svg:font-family="'Scrivolt Asked Sans'"/>)"
    R"(</office:font-face-decls>)";

// Automatic styles of each kind set in the asked font: a paragraph style P1, a text style T1,
// a shape's style G1 and a list style L1 whose bullets are drawn in it.
const QByteArray kStyles =
    R"(<office:automatic-styles>)"
    R"(<style:style style:name="P1" style:family="paragraph"><style:text-properties style:font-name="Asked"/></style:style>)"
    R"(<style:style style:name="T1" style:family="text"><style:text-properties style:font-name="Asked"/></style:style>)"
    R"(<style:style style:name="G1" style:family="graphic"><style:text-properties style:font-name="Asked"/></style:style>)"
    R"(<text:list-style style:name="L1"><text:list-level-style-bullet text:level="1" text:bullet-char="-">)"
    R"(<style:text-properties style:font-name="Asked"/></text:list-level-style-bullet></text:list-style>)"
    R"(<style:style style:name="Child" style:family="paragraph" style:parent-style-name="Parent"/>)"
    R"(</office:automatic-styles>)";

// A common style Parent in the asked font, for inheritance.
const QByteArray kStylesXml =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" office:version="1.2">)"
    R"(<office:font-face-decls><style:font-face style:name="Asked" svg:font-family="'Scrivolt Asked Sans'"/>)"
    R"(</office:font-face-decls><office:styles><style:style style:name="Parent" style:family="paragraph">)"
    R"(<style:text-properties style:font-name="Asked"/></style:style></office:styles></office:document-styles>)";

// Flattens the result to bare family names so setOn can use QStringList::contains; order and
// duplicates stay as documentFonts gives them.
QStringList familiesOf(const convert::DocumentFonts &fonts)
{
    QStringList families;
    for (const convert::AskedFamily &asked : fonts.asked)
        families << asked.family;
    return families;
}

} // namespace

// Where in a document a font is set, and whether that text is drawn: each row sets the asked
// font on one kind of text only.
class DocumentFontsTest : public QObject
{
    Q_OBJECT

private slots:
    void setOn_data();
    void setOn();
};

// Each row gives the file format (odt, fodt or docx), the XML placed in the document body, and
// whether the asked family should be reported.
void DocumentFontsTest::setOn_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("asked");

    QTest::newRow("paragraph style") << "odt" << QByteArray(R"(<text:p text:style-name="P1">Text</text:p>)") << true;
    // Child sets no font itself and only names Parent, which exists only in kStylesXml, so this
    // row needs inheritance followed from content into the styles part.
    QTest::newRow("parent style") << "odt" << QByteArray(R"(<text:p text:style-name="Child">Text</text:p>)") << true;
    // Only the span uses T1; the text around it is plain, so the font covers part of a paragraph.
    QTest::newRow("span") << "odt"
                          << QByteArray(R"(<text:p>Plain <text:span text:style-name="T1">set</text:span></text:p>)")
                          << true;
    QTest::newRow("table cell") << "odt"
                                << QByteArray(R"(<table:table><table:table-row><table:table-cell>)"
                                              R"(<text:p text:style-name="P1">Cell</text:p>)"
                                              R"(</table:table-cell></table:table-row></table:table>)")
                                << true;
    // The citation is plain; only the paragraph in the note body uses P1.
    QTest::newRow("footnote") << "odt"
                              << QByteArray(R"(<text:p>Body<text:note text:note-class="footnote"><text:note-citation>)"
                                            R"(1</text:note-citation><text:note-body><text:p text:style-name="P1">)"
                                            R"(Note</text:p></text:note-body></text:note></text:p>)")
                              << true;
    // The styled paragraph sits in a frame's text box, which itself sits in an unstyled paragraph.
    QTest::newRow("text box") << "odt"
                              << QByteArray(R"(<text:p><draw:frame draw:name="Box"><draw:text-box>)"
                                            R"(<text:p text:style-name="P1">Boxed</text:p></draw:text-box>)"
                                            R"(</draw:frame></text:p>)")
                              << true;
    // The paragraph inside the shape names no style; the font can come only from the shape's
    // graphic style G1.
    QTest::newRow("shape's style") << "odt"
                                   << QByteArray(R"(<text:p><draw:custom-shape draw:style-name="G1">)"
                                                 R"(<text:p>Shape text</text:p></draw:custom-shape></text:p>)")
                                   << true;
    // The paragraph holds a date field and no literal text, yet the row expects the font reported.
    QTest::newRow("field") << "odt"
                           << QByteArray(R"(<text:p text:style-name="P1"><text:date>13/12/2026</text:date></text:p>)")
                           << true;
    // The item's paragraph is unstyled; only the list style's level-1 bullet uses the font.
    QTest::newRow("bullet") << "odt"
                            << QByteArray(R"(<text:list text:style-name="L1"><text:list-item><text:p>Item</text:p>)"
                                          R"(</text:list-item></text:list>)")
                            << true;
    // Annotation text is not counted as drawn, so the styled remark must not report the family.
    QTest::newRow("comment") << "odt"
                             << QByteArray(R"(<text:p>Text<office:annotation><text:p text:style-name="P1">Remark)"
                                           R"(</text:p></office:annotation></text:p>)")
                             << false;
    // A flat document is one XML file, so declarations and styles go in beside the body and no
    // styles part exists.
    QTest::newRow("flat document") << "fodt" << QByteArray(R"(<text:p text:style-name="P1">Text</text:p>)") << true;
    // The styled paragraph holds only a frame with embedded image data and no text, so nothing in
    // it counts.
    QTest::newRow("picture in a flat document")
        << "fodt"
        << QByteArray(R"(<text:p text:style-name="P1"><draw:frame draw:name="Picture"><draw:image>)"
                      R"(<office:binary-data>iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB</office:binary-data>)"
                      R"(</draw:image></draw:frame></text:p>)")
        << false;
    // A paragraph holding a single space draws no text, so its style's font is not reported.
    QTest::newRow("empty paragraph") << "odt" << QByteArray(R"(<text:p text:style-name="P1"> </text:p>)") << false;

    // A run naming the family for both the ascii and hAnsi ranges, shared by the next two rows.
    const QByteArray run = R"(<w:r><w:rPr><w:rFonts w:ascii="Scrivolt Asked Sans" w:hAnsi="Scrivolt Asked Sans"/>)"
                           R"(</w:rPr><w:t>Text</w:t></w:r>)";
    // A string literal plus a QByteArray yields a QByteArray, matching the body column's type.
    QTest::newRow("Word run") << "docx" << "<w:p>" + run + "</w:p>" << true;
    QTest::newRow("Word text box")
        << "docx"
        << R"(<w:p><w:r><w:pict><v:shape xmlns:v="urn:schemas-microsoft-com:vml"><v:textbox><w:txbxContent><w:p>)" + run
            + R"(</w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>)"
        << true;
    // Deleted text sits in w:delText inside w:del and is not drawn, so the row expects false.
    QTest::newRow("Word deleted text")
        << "docx"
        << QByteArray(R"(<w:p><w:del><w:r><w:rPr><w:rFonts w:ascii="Scrivolt Asked Sans"/></w:rPr>)"
                      R"(<w:delText>Gone</w:delText></w:r></w:del></w:p>)")
        << false;
    // w:instrText holds a field's instruction rather than shown text, so its run's font is not
    // reported.
    QTest::newRow("Word field code")
        << "docx"
        << QByteArray(R"(<w:p><w:r><w:rPr><w:rFonts w:ascii="Scrivolt Asked Sans"/></w:rPr>)"
                      R"(<w:instrText> PAGE </w:instrText></w:r></w:p>)")
        << false;
}

void DocumentFontsTest::setOn()
{
    QFETCH(QString, format);
    QFETCH(QByteArray, body);
    QFETCH(bool, asked);

    // The folder and the document in it are removed when setOn returns.
    QTemporaryDir folder;
    const QString document = folder.filePath("document." + format);
    // The two theme families given here differ from the asked one, so a true result must come from
    // the run itself.
    if (format == QLatin1String("docx"))
        QVERIFY(testdocs::writeDocxInThemeFonts(document, QStringLiteral("Calibri"), QStringLiteral("Cambria"), body));
    else if (format == QLatin1String("fodt"))
        QVERIFY(testdocs::writeFodtWithBody(document, body, kDeclarations + kStyles));
    else
        QVERIFY(testdocs::writeOdtWithFonts(document, kDeclarations + kStyles, body, kStylesXml));

    const QStringList families = familiesOf(convert::documentFonts(document));
    // Only the asked family's presence is compared; other families found never fail a row.
    QCOMPARE(families.contains(QString::fromUtf8(kAsked)), asked);
}

QTEST_GUILESS_MAIN(DocumentFontsTest)
#include "tst_document_fonts.moc"
