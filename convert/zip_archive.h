#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace convert {

// The parts of a zip archive (an OpenDocument package, a .docx), read from its central
// directory; only stored and deflated parts. The file is mapped, not read: only the
// directory and the parts asked for are touched.
class ZipArchive
{
public:
    // A part bigger than this is not unpacked: reading a document is no reason to unpack a bomb.
    static constexpr qint64 kLargestPart = 64 * 1024 * 1024;

    explicit ZipArchive(const QString &path);
    ZipArchive(const ZipArchive &) = delete;
    ZipArchive &operator=(const ZipArchive &) = delete;

    bool isValid() const { return !m_entries.isEmpty(); }
    QStringList names() const;
    // Empty when the archive has no such part or it cannot be unpacked.
    QByteArray part(const QString &name) const;

private:
    struct Entry
    {
        QString name;
        quint16 method = 0;
        quint32 packedSize = 0;
        quint32 size = 0;
        quint32 headerOffset = 0;
    };

    quint16 u16(qint64 at) const;
    quint32 u32(qint64 at) const;
    quint32 u32Safe(qint64 at) const { return within(at, 4) ? u32(at) : 0; }
    bool within(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= m_bytes.size(); }
    void readDirectory();
    QByteArray contents(const Entry &entry) const;

    QFile m_file;
    QByteArray m_bytes; // the mapped file, valid while m_file is open
    QList<Entry> m_entries;
};

} // namespace convert
