#include "convert/zip_archive.h"

#include <QtEndian>

#include <algorithm>

#include <zlib.h>

namespace convert {

ZipArchive::ZipArchive(const QString &path)
    : m_file(path)
{
    if (!m_file.open(QIODevice::ReadOnly) || m_file.size() >= (qint64(1) << 31))
        return;
    const uchar *mapped = m_file.map(0, m_file.size());
    if (!mapped)
        return;
    m_bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(m_file.size()));
    readDirectory();
}

QStringList ZipArchive::names() const
{
    QStringList names;
    for (const Entry &entry : m_entries)
        names << entry.name;
    return names;
}

QByteArray ZipArchive::part(const QString &name) const
{
    for (const Entry &entry : m_entries)
        if (entry.name == name)
            return contents(entry);
    return QByteArray();
}

quint16 ZipArchive::u16(qint64 at) const
{
    return qFromLittleEndian<quint16>(m_bytes.constData() + at);
}

quint32 ZipArchive::u32(qint64 at) const
{
    return qFromLittleEndian<quint32>(m_bytes.constData() + at);
}

void ZipArchive::readDirectory()
{
    constexpr qint64 kEndRecord = 22;
    qint64 end = m_bytes.size() - kEndRecord;
    const qint64 lowest = std::max<qint64>(0, end - 65535);
    while (end >= lowest && u32Safe(end) != 0x06054b50)
        --end;
    if (end < lowest)
        return;
    const quint16 count = u16(end + 10);
    qint64 at = u32(end + 16);
    for (int i = 0; i < count && within(at, 46) && u32(at) == 0x02014b50; ++i) {
        Entry entry;
        entry.method = u16(at + 10);
        entry.packedSize = u32(at + 20);
        entry.size = u32(at + 24);
        const quint16 nameLength = u16(at + 28);
        const qint64 skip = qint64(nameLength) + u16(at + 30) + u16(at + 32);
        entry.headerOffset = u32(at + 42);
        if (!within(at + 46, nameLength))
            return;
        entry.name = QString::fromUtf8(m_bytes.constData() + at + 46, nameLength);
        m_entries.append(entry);
        at += 46 + skip;
    }
}

QByteArray ZipArchive::contents(const Entry &entry) const
{
    const qint64 header = entry.headerOffset;
    if (!within(header, 30) || u32(header) != 0x04034b50 || entry.size > kLargestPart)
        return QByteArray();
    const qint64 data = header + 30 + u16(header + 26) + u16(header + 28);
    if (!within(data, entry.packedSize))
        return QByteArray();
    const QByteArray packed = QByteArray::fromRawData(m_bytes.constData() + data, entry.packedSize);
    if (entry.method == 0)
        return QByteArray(packed.constData(), packed.size());
    if (entry.method != 8)
        return QByteArray();
    QByteArray unpacked(qsizetype(entry.size), '\0');
    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.constData()));
    stream.avail_in = uInt(packed.size());
    stream.next_out = reinterpret_cast<Bytef *>(unpacked.data());
    stream.avail_out = uInt(unpacked.size());
    const int result = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? unpacked.left(qsizetype(stream.total_out)) : QByteArray();
}

} // namespace convert
