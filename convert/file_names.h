#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// File names are bytes; most are UTF-8, and some are not. Inside the converter a name is a
// QString in which each byte that is not part of UTF-8 stands as the lone surrogate
// U+DC80..U+DCFF (never the result of decoding UTF-8), so that every name goes back to the
// very bytes it came from. The report writes such a byte as U+EF80..U+EFFF, a private-use
// character that every JSON tool keeps, and a listed name is read back the same way.
namespace convert::filenames {

QString fromBytes(const QByteArray &bytes);
QByteArray toBytes(const QString &name);

// False when the name holds bytes that are not UTF-8.
bool isUtf8(const QString &name);

// The byte that the character at `at` stands for, or -1 when it is a character.
int rawByteAt(const QString &name, qsizetype at);

// The name as the report writes it: bytes that are not UTF-8 as U+EF80..U+EFFF.
QString forReport(const QString &name);

// A path of a --files-from list: bytes as they are, and where they name nothing, the
// report's characters U+EF80..U+EFFF as the bytes they stand for.
QString fromListEntry(const QByteArray &bytes);

// The program's arguments as their bytes, not as Qt decodes them (which loses the bytes
// that are not UTF-8).
QStringList arguments(int argc, const char *const *argv);

} // namespace convert::filenames
