#pragma once

#include <QString>

#include <optional>

namespace office {

// What a target path held before an export, so that the export can be shown to have
// written it: a file left over from an earlier run must not pass for a fresh PDF.
class TargetFile
{
public:
    explicit TargetFile(QString path);

    // Throws Failure naming the target unless the export succeeded and wrote a non-empty file.
    void confirmWritten(bool exportSucceeded) const;

    const QString &path() const { return m_path; }

private:
    struct Stamp
    {
        qint64 size = 0;
        qint64 inode = 0;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
        bool operator==(const Stamp &other) const
        {
            return size == other.size && inode == other.inode && modifiedNs == other.modifiedNs
                && changedNs == other.changedNs;
        }
    };
    static std::optional<Stamp> stampOf(const QString &path);

    QString m_path;
    std::optional<Stamp> m_before;
};

} // namespace office
