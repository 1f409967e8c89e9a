#pragma once

#include <QString>
#include <QStringList>

// Small Writer documents made on the spot, so that the tests need no fixture files.
namespace testdocs {

// Writes an .odt of `pages` pages (page breaks between them), each page holding `word`
// and `fillerParagraphs` paragraphs of running text. False when it could not be made.
bool writeOdt(const QString &path, const QString &word, int pages, int fillerParagraphs = 0);
// A document the office cannot load: the first bytes of a real .odt.
bool writeTruncatedOdt(const QString &path);

int pdfPageCount(const QString &pdfPath);
// options go before the path: "-upw", a password, for example. Empty when poppler fails.
QString pdfText(const QString &pdfPath, const QStringList &options = {});
QString pdfInfo(const QString &pdfPath, const QStringList &options = {});

} // namespace testdocs
