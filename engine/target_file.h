#pragma once

#include "common/shell.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace engine {

// A PDF on its way to its target path. The office writes it under a hidden temporary name
// in the target's folder, and only a complete PDF that the office reported as written
// replaces the target: a failed, interrupted or truncated export leaves no piece of a PDF
// behind, and a PDF from an earlier run stays as it was.
class PdfTarget
{
public:
    // Who writes the temporary file: the office, which leaves files of its own beside it while
    // it writes, or this program, putting there a PDF that an office wrote elsewhere.
    enum class Writer { Office, Program };

    // Picks a fresh temporary name beside the target; it makes no file there.
    explicit PdfTarget(const QString &targetPath, Writer writer = Writer::Office);
    ~PdfTarget();

    PdfTarget(const PdfTarget &) = delete;
    PdfTarget &operator=(const PdfTarget &) = delete;

    // Absolute and clean; empty when the target path was empty.
    const QString &targetPath() const { return m_target; }
    // Where the office is asked to write.
    const QString &temporaryPath() const { return m_temporary; }

    // Puts the written PDF in place of the target. Throws Failure naming the target, after
    // discarding what the export left, unless the office reported success, wrote a complete
    // PDF and the target may be replaced.
    // officeReason: why the office refused the export, when it said so.
    // neededBytes: the size the PDF would have had, when a refused store tells it.
    void commit(bool exportSucceeded, const QString &officeReason = QString(), qint64 neededBytes = 0);
    // Removes the temporary file and what the office left in the folder while writing it.
    void discard() noexcept;
    // The office's text for a store that failed, after the reason the system gives for not
    // taking the PDF in the target's folder (a full disk, no write permission, a read-only
    // file system) when there is one: the office's own codes mean little to a user.
    QString explainStoreFailure(const QString &officeText) const;
    // Gives the PDF up when the office never started writing it (it did not load the
    // document): only the temporary file goes, should it exist.
    void discardUntouched() noexcept;

private:
    [[noreturn]] void fail(const QString &description);

    QString m_target;
    QString m_temporary;
    Writer m_writer;
    // The office's own temporary files that were in the folder before the export.
    QStringList m_officeFilesBefore;
    enum class State { Open, Committed, Discarded };
    State m_state = State::Open;
    // Closing the window ends the program at once, also while the office writes this PDF;
    // what the stopped office left in the folder goes then as well.
    common::ShutdownHookScope m_discardOnShutdown{[this] { discard(); }};
};

// The targets one run has written, so that a later document whose PDF has the same path
// does not replace the earlier document's PDF.
class RunTargets
{
public:
    // True when this run has already put a PDF at that path.
    bool contains(const QString &targetPath) const;

    // PdfTarget::commit, except that a target this run already wrote, or the source document
    // itself, is discarded and reported naming `source`.
    void commit(PdfTarget &pdf, const QString &source, bool exportSucceeded, const QString &officeReason = QString(),
                qint64 neededBytes = 0);

private:
    QSet<QString> m_written;
};

} // namespace engine
