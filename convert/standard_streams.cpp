/*
 * Carries a single document over the standard streams. saveStandardInput copies standard input
 * into a fresh file while it also watches a stop descriptor, so that a termination signal ends the
 * wait. PdfOutput moves the real standard output to a private descriptor at construction and
 * points descriptor 1 at standard error; write() later copies the finished PDF there.
 */
#include "convert/standard_streams.h"

#include "common/failure.h"
#include "common/file_io.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace convert {

namespace {

const QString kCannotReadInput = QStringLiteral("cannot read standard input: %1");
const QString kCannotKeepInput = QStringLiteral("cannot keep standard input in %1: %2");
const QString kEmptyInput = QStringLiteral("standard input was empty: there is no document to convert");
const QString kNoOutput = QStringLiteral("cannot set standard output aside for the PDF: %1");
const QString kCannotReadPdf = QStringLiteral("cannot read the PDF made in %1: %2");
const QString kCannotWriteOutput = QStringLiteral("cannot write the PDF to standard output: %1");

// 64 KiB, the step of both copies.
constexpr qint64 kChunk = 1 << 16;

} // namespace

bool saveStandardInput(const QString &path, int stopDescriptor)
{
    QFile file(path);
    // NewOnly makes the open fail when the file already exists, so no file is ever overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        throw common::Failure(kCannotKeepInput.arg(path, file.errorString()));
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Waits on both descriptors with no timeout, so a stop arrives even while standard input
        // stays silent.
        pollfd waits[2] = {{STDIN_FILENO, POLLIN, 0}, {stopDescriptor, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw common::Failure(kCannotReadInput.arg(qt_error_string(errno)));
        }
        // The stop is checked before reading: when both are ready, the stop wins and the copy so
        // far is left as it is.
        if (waits[1].revents & POLLIN)
            return false;
        const ssize_t got = ::read(STDIN_FILENO, chunk.data(), size_t(chunk.size()));
        // EAGAIN covers a standard input that was left non-blocking; poll then waits again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got < 0)
            throw common::Failure(kCannotReadInput.arg(qt_error_string(errno)));
        // A read of zero bytes is the end of input.
        if (got == 0)
            break;
        if (file.write(chunk.constData(), got) != got)
            throw common::Failure(kCannotKeepInput.arg(path, file.errorString()));
        total += got;
    }
    if (!file.flush())
        throw common::Failure(kCannotKeepInput.arg(path, file.errorString()));
    // Checked only after the flush, so the file exists even when the input was empty.
    if (total == 0)
        throw common::Failure(kEmptyInput);
    return true;
}

PdfOutput::PdfOutput()
{
    // The copy is placed at descriptor 3 or above, so it never takes 0, 1 or 2; close-on-exec
    // keeps started offices from writing into the PDF.
    m_descriptor = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    // From here on, descriptor 1 writes to standard error.
    if (m_descriptor < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        throw common::Failure(kNoOutput.arg(qt_error_string(errno)));
}

PdfOutput::~PdfOutput()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

void PdfOutput::write(const QString &pdf)
{
    QFile file(pdf);
    if (!file.open(QIODevice::ReadOnly))
        throw common::Failure(kCannotReadPdf.arg(pdf, file.errorString()));
    // A reader that goes away makes the write fail with EPIPE instead of ending the program
    // before it can say so. The one document is done by now, so no office starts after this
    // and inherits it.
    std::signal(SIGPIPE, SIG_IGN);
    QByteArray chunk(kChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = file.read(chunk.data(), chunk.size());
        if (got < 0)
            throw common::Failure(kCannotReadPdf.arg(pdf, file.errorString()));
        // The end of the file ends the copy.
        if (got == 0)
            return;
        if (!common::writeAll(m_descriptor, chunk.constData(), std::size_t(got)))
            throw common::Failure(kCannotWriteOutput.arg(qt_error_string(errno)));
    }
}

} // namespace convert
