/*
 * Turns raw file-name bytes into a QString that can be turned back into exactly those bytes, and
 * back again. fromBytes keeps each well-formed UTF-8 sequence as its character and turns any other
 * byte into a lone surrogate. toBytes reverses this, and the other functions test a name for such
 * bytes or show them. forReport and fromListEntry switch those bytes to and from the private-use
 * range that the report uses, so that a name written in a report can be read back from a
 * --files-from list.
 */
#include "convert/file_names.h"

#include <sys/stat.h>

namespace convert::filenames {

namespace {

constexpr char16_t kFirstRawByte = 0xDC80;
constexpr char16_t kLastRawByte = 0xDCFF;
constexpr char16_t kFirstReportedByte = 0xEF80;
constexpr char16_t kLastReportedByte = 0xEFFF;

bool isContinuation(unsigned char byte)
{
    // Continuation bytes are 10xxxxxx, so only the top two bits are compared.
    return (byte & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at bytes[at], or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are not UTF-8).
int sequenceLength(const QByteArray &bytes, qsizetype at)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(bytes.at(i)); };
    // Lead bytes 0xC0, 0xC1 and 0xF5..0xFF fall through every range to 0, since they could start
    // only overlong forms or code points past U+10FFFF.
    const unsigned char lead = byte(at);
    const qsizetype left = bytes.size() - at;
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return left >= 2 && isContinuation(byte(at + 1)) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (left < 3 || !isContinuation(byte(at + 1)) || !isContinuation(byte(at + 2)))
            return 0;
        // After lead 0xE0 a second byte below 0xA0 is an overlong form; after lead 0xED one from
        // 0xA0 up encodes a surrogate. Both are rejected.
        if ((lead == 0xE0 && byte(at + 1) < 0xA0) || (lead == 0xED && byte(at + 1) >= 0xA0))
            return 0;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (left < 4 || !isContinuation(byte(at + 1)) || !isContinuation(byte(at + 2))
            || !isContinuation(byte(at + 3)))
            return 0;
        // After lead 0xF0 a second byte below 0x90 is overlong; after lead 0xF4 one from 0x90 up
        // is past U+10FFFF.
        if ((lead == 0xF0 && byte(at + 1) < 0x90) || (lead == 0xF4 && byte(at + 1) >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// A raw byte's stand-in, not the second half of a character beyond U+FFFF (U+10080 is
// D800 DC80).
bool isRawByte(const QString &name, qsizetype at)
{
    const char16_t code = name.at(at).unicode();
    // Only a high surrogate just before rules the character out; a raw byte that follows an
    // ordinary character still counts.
    return code >= kFirstRawByte && code <= kLastRawByte && (at == 0 || !name.at(at - 1).isHighSurrogate());
}

QString withBytesFrom(const QString &name, char16_t first, char16_t last, char16_t into)
{
    QString mapped = name;
    for (qsizetype i = 0; i < mapped.size(); ++i) {
        const char16_t code = mapped.at(i).unicode();
        const bool inRange = code >= first && code <= last;
        // In the raw range only lone surrogates move, and the test reads the unchanged name. The
        // reported range has no surrogates, so there every character in range is mapped.
        if (inRange && (first != kFirstRawByte || isRawByte(name, i)))
            mapped[i] = QChar(char16_t(code - first + into));
    }
    return mapped;
}

// lstat does not follow links, so a dangling symbolic link still counts as existing.
bool exists(const QString &name)
{
    struct stat info {};
    return ::lstat(toBytes(name).constData(), &info) == 0;
}

} // namespace

QString fromBytes(const QByteArray &bytes)
{
    QString name;
    name.reserve(bytes.size());
    qsizetype at = 0;
    while (at < bytes.size()) {
        const int length = sequenceLength(bytes, at);
        // Example: bytes C3 28. C3 is not followed by a continuation byte, so C3 becomes U+DCC3
        // (0xDC80 + 0xC3 − 0x80), and 28 then decodes as "(".
        if (length == 0) {
            name += QChar(char16_t(kFirstRawByte + static_cast<unsigned char>(bytes.at(at)) - 0x80));
            ++at;
        } else {
            name += QString::fromUtf8(bytes.constData() + at, length);
            at += length;
        }
    }
    return name;
}

QByteArray toBytes(const QString &name)
{
    if (isUtf8(name))
        return name.toUtf8();
    QByteArray bytes;
    bytes.reserve(name.size());
    qsizetype start = 0;
    // The loop runs one step past the end so that the last run of ordinary characters is flushed.
    // For "a", U+DCFF, "b" it writes a, the byte 0xFF, then b.
    for (qsizetype i = 0; i <= name.size(); ++i) {
        const bool raw = i < name.size() && isRawByte(name, i);
        if (i == name.size() || raw) {
            bytes += QStringView(name).mid(start, i - start).toUtf8();
            if (raw)
                bytes += char(name.at(i).unicode() - kFirstRawByte + 0x80);
            start = i + 1;
        }
    }
    return bytes;
}

int rawByteAt(const QString &name, qsizetype at)
{
    return isRawByte(name, at) ? int(name.at(at).unicode() - kFirstRawByte + 0x80) : -1;
}

bool isUtf8(const QString &name)
{
    for (qsizetype i = 0; i < name.size(); ++i)
        if (isRawByte(name, i))
            return false;
    return true;
}

QString forReport(const QString &name)
{
    return withBytesFrom(name, kFirstRawByte, kLastRawByte, kFirstReportedByte);
}

// A listed name first counts as its literal bytes. Only when those name nothing, and mapping
// U+EF80..U+EFFF back to raw bytes changes the name and names something, is the mapped name taken.
// Example: U+EFFF becomes U+DCFF, which toBytes writes as 0xFF.
QString fromListEntry(const QByteArray &bytes)
{
    const QString name = fromBytes(bytes);
    if (exists(name))
        return name;
    const QString raw = withBytesFrom(name, kFirstReportedByte, kLastReportedByte, kFirstRawByte);
    return raw != name && exists(raw) ? raw : name;
}

QStringList arguments(int argc, const char *const *argv)
{
    QStringList list;
    for (int i = 0; i < argc; ++i)
        list.append(fromBytes(QByteArray(argv[i])));
    return list;
}

} // namespace convert::filenames
