#pragma once

#include <QString>

// Small Writer documents made on the spot, so that the tests need no fixture files.
namespace testdocs {

// Writes an .odt of `pages` pages (page breaks between them), each page holding `word`
// and `fillerParagraphs` paragraphs of running text. False when it could not be made.
bool writeOdt(const QString &path, const QString &word, int pages, int fillerParagraphs = 0);
// A document the office cannot load: the first bytes of a real .odt.
bool writeTruncatedOdt(const QString &path);

int pdfPageCount(const QString &pdfPath);
QString pdfText(const QString &pdfPath);

} // namespace testdocs
