/*
 * Reads document files within a shared Budget. MappedFile maps a regular file read-only.
 * ZipArchive scans back for the end record, lists the central directory's entries, and unpacks an
 * entry on demand: stored parts are copied, deflated parts are inflated in steps. DocumentFile
 * ties these together. Its members are built in declaration order, so the mapping exists before
 * the archive reads it. Its one mutable Budget is charged by every part() call, so the limits hold
 * across all the parts of a document.
 */
#include "convert/zip_archive.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace convert {

namespace {
constexpr qint64 kInflateChunk = 1 << 20;
} // namespace

// Past the deadline or at the byte limit, the reading is marked incomplete as well as stopped.
bool Budget::exhausted()
{
    if (deadline.hasExpired() || unpacked >= limits.unpackedBytes)
        complete = false;
    return deadline.hasExpired() || unpacked >= limits.unpackedBytes;
}

MappedFile::MappedFile(const QString &path)
{
    // O_NONBLOCK keeps the open of a pipe with no writer from hanging; fstat then refuses anything
    // that is not a regular file.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        m_regular = true;
        m_size = info.st_size;
        // An empty regular file is left unmapped, so bytes() gives an empty array.
        if (m_size > 0) {
            // The mapping outlives the descriptor closed just below.
            void *mapped = ::mmap(nullptr, size_t(m_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (mapped != MAP_FAILED)
                m_data = static_cast<const char *>(mapped);
        }
    }
    ::close(fd);
}

MappedFile::~MappedFile()
{
    if (m_data)
        ::munmap(const_cast<char *>(m_data), size_t(m_size));
}

ZipArchive::ZipArchive(const QByteArray &bytes, Budget &budget)
    : m_bytes(bytes)
{
    readDirectory(budget);
}

bool ZipArchive::contains(const QString &name) const
{
    // A linear scan that compares names exactly.
    return std::any_of(m_entries.cbegin(), m_entries.cend(), [&](const Entry &entry) { return entry.name == name; });
}

// No bounds check here; each caller checks the range with within first.
quint16 ZipArchive::u16(qint64 at) const
{
    return qFromLittleEndian<quint16>(m_bytes.constData() + at);
}

quint32 ZipArchive::u32(qint64 at) const
{
    return qFromLittleEndian<quint32>(m_bytes.constData() + at);
}

QByteArray ZipArchive::contents(const Entry &entry, Budget &budget) const
{
    const qint64 header = entry.headerOffset;
    // A local header is 30 bytes and must start with its signature; otherwise the part counts as
    // damaged.
    if (!within(header, 30) || u32(header) != 0x04034b50)
        return QByteArray();
    // The data follows the local header's own name and extra field, whose lengths may differ from
    // the directory's: a header at 100 with an 8-byte name and a 4-byte extra field has its data
    // at 142.
    const qint64 data = header + 30 + u16(header + 26) + u16(header + 28);
    if (!within(data, entry.packedSize))
        return QByteArray();
    // The smaller of the per-part cap and what the document has left: with 250 MiB already
    // unpacked of 256 MiB, 6 MiB are allowed, though one part may hold 64 MiB.
    const qint64 allowed = std::min(budget.limits.largestPart, budget.limits.unpackedBytes - budget.unpacked);
    if (entry.method == 0) {
        if (entry.packedSize > allowed) {
            budget.complete = false;
            return QByteArray();
        }
        budget.unpacked += entry.packedSize;
        return QByteArray(m_bytes.constData() + data, entry.packedSize);
    }
    // Only methods 0 (stored) and 8 (deflated) are read; any other leaves the part out and marks
    // the reading incomplete.
    if (entry.method != 8) {
        budget.complete = false;
        return QByteArray();
    }
    return inflated(m_bytes.constData() + data, entry.packedSize, allowed, budget);
}

void ZipArchive::readDirectory(Budget &budget)
{
    constexpr qint64 kEndRecord = 22;
    // The end record is at least 22 bytes. It may be followed by a comment of up to 65535 bytes,
    // so the search goes back that far and no further.
    qint64 end = m_bytes.size() - kEndRecord;
    const qint64 lowest = std::max<qint64>(0, end - 65535);
    while (end >= lowest && u32Safe(end) != 0x06054b50)
        --end;
    // No end record means no entries, so isValid is false and the file is not treated as a
    // package.
    if (end < lowest)
        return;
    // The total entry count sits at offset 10 of the end record, and the directory's offset at 16.
    const quint16 count = u16(end + 10);
    qint64 at = u32(end + 16);
    // The loop stops at the first record that does not fit in the file or lacks the directory
    // signature, and keeps the entries read so far.
    for (int i = 0; i < count && within(at, 46) && u32(at) == 0x02014b50; ++i) {
        // Entries past the limit are not read, and the reading is marked incomplete.
        if (i >= budget.limits.entries) {
            budget.complete = false;
            return;
        }
        Entry entry;
        entry.method = u16(at + 10);
        entry.packedSize = u32(at + 20);
        entry.size = u32(at + 24);
        const quint16 nameLength = u16(at + 28);
        // Each record is 46 bytes, then its name, extra field and comment.
        const qint64 skip = qint64(nameLength) + u16(at + 30) + u16(at + 32);
        entry.headerOffset = u32(at + 42);
        if (!within(at + 46, nameLength))
            return;
        entry.name = QString::fromUtf8(m_bytes.constData() + at + 46, nameLength);
        m_entries.append(entry);
        at += 46 + skip;
    }
}

// Inflates in steps, so that neither the budget nor the deadline is overrun by much whatever
// the directory claims of the size.
QByteArray ZipArchive::inflated(const char *packed, quint32 packedSize, qint64 allowed, Budget &budget)
{
    // Negative window bits select raw deflate with no zlib header, as zip stores it.
    z_stream stream {};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return QByteArray();
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed));
    stream.avail_in = uInt(packedSize);
    QByteArray unpacked;
    int result = Z_OK;
    while (result == Z_OK) {
        const qint64 had = unpacked.size();
        // Output that reaches the allowance before the stream ends counts as over budget, and
        // everything unpacked so far is dropped.
        if (had >= allowed || budget.deadline.hasExpired()) {
            budget.complete = false;
            inflateEnd(&stream);
            return QByteArray();
        }
        const qint64 step = std::min(kInflateChunk, allowed - had);
        unpacked.resize(qsizetype(had + step));
        stream.next_out = reinterpret_cast<Bytef *>(unpacked.data() + had);
        stream.avail_out = uInt(step);
        result = inflate(&stream, Z_NO_FLUSH);
        // Shrinks the buffer back to the bytes this round actually produced.
        unpacked.resize(qsizetype(had + step - stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in > 0)
            result = Z_OK;
    }
    inflateEnd(&stream);
    // The bytes produced count against the budget even when the result is dropped below.
    budget.unpacked += unpacked.size();
    // Only a stream that reached its end is returned; a truncated or corrupt one gives nothing.
    return result == Z_STREAM_END ? unpacked : QByteArray();
}

// The deadline never expires here, so only the byte and entry limits bound a DocumentFile.
DocumentFile::DocumentFile(const QString &path, const ScanLimits &limits)
    : m_file(path)
    , m_budget{limits, QDeadlineTimer(QDeadlineTimer::Forever)}
    , m_archive(m_file.bytes(), m_budget)
{
}

QStringList DocumentFile::names() const
{
    QStringList names;
    for (const ZipArchive::Entry &entry : m_archive.entries())
        names << entry.name;
    return names;
}

QByteArray DocumentFile::part(const QString &name) const
{
    // The first entry with that name is the one unpacked.
    for (const ZipArchive::Entry &entry : m_archive.entries())
        if (entry.name == name)
            return m_archive.contents(entry, m_budget);
    return QByteArray();
}

QByteArray DocumentFile::flat() const
{
    // A package never gives a flat copy, and neither does a flat file larger than one part may be.
    if (isPackage() || m_file.size() > m_budget.limits.largestPart)
        return QByteArray();
    // A copy: the mapping goes with this object.
    return QByteArray(m_file.bytes().constData(), m_file.bytes().size());
}

} // namespace convert
