#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>

namespace convert {

// How much work the reading of one document may do: reading a document is no reason to
// unpack a bomb.
struct ScanLimits
{
    // Bytes unpacked from all the parts of one document together.
    qint64 unpackedBytes = qint64(256) << 20;
    // Bytes of any one part (or of a document that is not a package).
    qint64 largestPart = qint64(64) << 20;
    // Entries of a package's directory; more are not looked at.
    int entries = 10000;
    // Packages inside packages, and linked pictures that link further.
    int nesting = 4;
};

// What the reading of one document may still do; shared by everything the document leads to.
struct Budget
{
    ScanLimits limits;
    QDeadlineTimer deadline;
    qint64 unpacked = 0;
    bool complete = true;

    // Whether the reading must stop here; what it did not read makes it incomplete.
    bool exhausted();
};

// A regular file mapped into memory; opened without waiting (a named pipe or a device is
// refused, not opened for reading).
class MappedFile
{
public:
    explicit MappedFile(const QString &path);
    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    bool isRegular() const { return m_regular; }
    qint64 size() const { return m_size; }
    // The bytes, valid while this object lives; empty for an empty or unmapped file.
    QByteArray bytes() const { return m_data ? QByteArray::fromRawData(m_data, qsizetype(m_size)) : QByteArray(); }

private:
    bool m_regular = false;
    qint64 m_size = 0;
    const char *m_data = nullptr;
};

// The parts of a zip archive (an OpenDocument package, a .docx), read from its central
// directory; only stored and deflated parts, and only as far as the budget goes.
class ZipArchive
{
public:
    struct Entry
    {
        QString name;
        quint16 method = 0;
        quint32 packedSize = 0;
        quint32 size = 0;
        quint32 headerOffset = 0;
    };

    ZipArchive(const QByteArray &bytes, Budget &budget);

    bool isValid() const { return !m_entries.isEmpty(); }
    const QList<Entry> &entries() const { return m_entries; }
    bool contains(const QString &name) const;
    // The unpacked part; nothing when it is damaged, of an unknown method, or over the budget.
    QByteArray contents(const Entry &entry, Budget &budget) const;

private:
    quint16 u16(qint64 at) const;
    quint32 u32(qint64 at) const;
    bool within(qint64 at, qint64 length) const { return at >= 0 && length >= 0 && at + length <= m_bytes.size(); }
    quint32 u32Safe(qint64 at) const { return within(at, 4) ? u32(at) : 0; }
    void readDirectory(Budget &budget);
    static QByteArray inflated(const char *packed, quint32 packedSize, qint64 allowed, Budget &budget);

    const QByteArray m_bytes;
    QList<Entry> m_entries;
};

// A document file read part by part by name, within the limits: a package, or a flat file.
class DocumentFile
{
public:
    explicit DocumentFile(const QString &path, const ScanLimits &limits = {});
    DocumentFile(const DocumentFile &) = delete;
    DocumentFile &operator=(const DocumentFile &) = delete;

    bool isPackage() const { return m_archive.isValid(); }
    QStringList names() const;
    // A part of the package; empty when there is none or it is over the limits.
    QByteArray part(const QString &name) const;
    // The whole file, when it is not a package and within the limit of one part; else empty.
    QByteArray flat() const;

private:
    MappedFile m_file;
    mutable Budget m_budget;
    ZipArchive m_archive;
};

} // namespace convert
