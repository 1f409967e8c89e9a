#pragma once

// Interim: a minimal PDF target for the converter until the engine's own PdfTarget
// (engine/target_file.h) is available; it has the same interface and goes when that lands.

#include <QString>

namespace office {

// A PDF that the office writes under a hidden temporary name in the target's folder,
// renamed onto the target only when the export succeeded and the file is complete.
class PdfTarget
{
public:
    // Picks a fresh temporary name beside the target; it makes no file there.
    explicit PdfTarget(const QString &targetPath);
    ~PdfTarget();
    PdfTarget(const PdfTarget &) = delete;
    PdfTarget &operator=(const PdfTarget &) = delete;

    const QString &targetPath() const { return m_target; }
    const QString &temporaryPath() const { return m_temporary; }

    // Renames the finished file onto the target, or throws Failure (and discards it).
    void commit(bool exportSucceeded);
    // Removes the temporary file and the lock file the office keeps beside it.
    void discard() noexcept;

private:
    [[noreturn]] void fail(const QString &description);

    QString m_target;
    QString m_temporary;
    bool m_settled = false;
};

} // namespace office
