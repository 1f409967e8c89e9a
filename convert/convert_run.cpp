#include "convert/convert_run.h"

#include "common/failure.h"
#include "engine/target_file.h"
#include "office/office_process.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QFileInfo>

#include <algorithm>
#include <csignal>
#include <future>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace convert {

namespace {
const QString kNoTargetFolder = QStringLiteral("The folder for its PDF could not be made: %1");
// Offices that fail to start this many times in a row, with no start in between that
// worked, will not start for the documents that follow either (no office installed, a
// broken installation): the run stops instead of failing every document the same way.
constexpr int kMostFailedStartsInARow = 3;
// How often the caller hears from a run while nothing happens (the bar's time left).
constexpr int kRefreshMilliseconds = 500;
// How often an office's memory is looked at, in documents: finding it walks /proc.
constexpr int kMemoryCheckEvery = 20;
} // namespace

ConvertRun::ConvertRun(QList<Document> documents, int jobs, int restartAfter, const ConverterFactory &makeConverter)
    : m_documents(std::move(documents))
    , m_restartAfter(std::max(0, restartAfter))
{
    if (::pipe2(m_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        throw common::Failure(QStringLiteral("The run could not set up its event pipe."));
    const auto convertible = std::count_if(m_documents.cbegin(), m_documents.cend(),
                                           [](const Document &document) { return document.problem.isEmpty(); });
    // No office is started for documents that fail before they reach one.
    const int workers = int(std::min<qsizetype>(std::max(1, jobs), std::max<qsizetype>(convertible, 1)));
    m_officeGroups = std::make_unique<std::atomic<qint64>[]>(workers);
    for (int i = 0; i < workers; ++i) {
        m_officeGroups[i] = 0;
        m_converters.push_back(convertible > 0 ? makeConverter() : nullptr);
    }
}

ConvertRun::~ConvertRun()
{
    cancel();
    join();
    m_converters.clear();
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void ConvertRun::start()
{
    m_running = int(m_converters.size());
    for (std::size_t i = 0; i < m_converters.size(); ++i)
        m_workers.emplace_back([this, i] { work(m_converters[i].get(), m_officeGroups[i]); });
}

void ConvertRun::cancel()
{
    m_interrupted = true;
    m_cancelled = true;
    // The workers are likely inside an office call; ending their offices ends the calls.
    for (std::size_t i = 0; i < m_converters.size(); ++i)
        if (const qint64 group = m_officeGroups[i].exchange(0); group > 0)
            ::kill(-pid_t(group), SIGKILL);
}

void ConvertRun::join()
{
    for (std::thread &worker : m_workers)
        if (worker.joinable())
            worker.join();
    m_workers.clear();
}

void ConvertRun::abandon()
{
    cancel();
    office::killEveryOffice();
    std::lock_guard lock(m_mutex);
    for (const auto &[index, path] : m_beingWritten)
        QFile::remove(path);
    m_beingWritten.clear();
}

QList<RunEvent> ConvertRun::takeEvents()
{
    char drained[64];
    while (::read(m_wake[0], drained, sizeof drained) > 0) {
    }
    std::lock_guard lock(m_mutex);
    QList<RunEvent> events(m_events.begin(), m_events.end());
    m_events.clear();
    return events;
}

bool ConvertRun::isFinished()
{
    std::lock_guard lock(m_mutex);
    return m_running == 0 && m_events.empty();
}

void ConvertRun::post(RunEvent event)
{
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }
    wake();
}

void ConvertRun::wake()
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &byte, 1);
}

void ConvertRun::work(DocumentConverter *converter, std::atomic<qint64> &officeGroup)
{
    qint64 lastGroup = -1;
    int documentsOnOffice = 0;
    // The office's memory after its first document, and whether it has grown too much since.
    std::optional<quint64> firstMemory;
    bool restartDue = false;
    for (;;) {
        // After an interruption the documents not yet started are left alone; the summary
        // counts them.
        const int index = m_cancelled ? int(m_documents.size()) : m_next++;
        if (index >= m_documents.size())
            break;
        const Document &document = m_documents.at(index);
        post({RunEvent::Kind::Started, index, QString()});
        if (!document.problem.isEmpty() || !converter) {
            post({RunEvent::Kind::Failed, index, document.problem});
            continue;
        }
        bool reachedOffice = false;
        bool loadsOwnFonts = false;
        try {
            const auto start = std::chrono::steady_clock::now();
            converter->setDocumentStart(start);
            // An office that is not running yet starts while the document is checked, rather
            // than after: its start is the longest wait of a run. A document that fails its
            // check is still never handed to an office; the office serves the next one.
            std::future<qint64> starting;
            if (lastGroup < 0)
                starting = std::async(std::launch::async, [this, converter] { return prepare(*converter); });
            const auto startEnded = qScopeGuard([&] {
                if (starting.valid())
                    starting.wait();
            });
            if (m_check)
                for (const QString &warning : m_check(document.source))
                    post({RunEvent::Kind::Warning, index, warning});
            DocumentFontCheck fonts;
            if (m_fontCheck) {
                fonts = m_fontCheck(document.source, start);
                loadsOwnFonts = fonts.loadsOwnFonts;
            }
            if (restartDue) {
                officeGroup = 0;
                converter->restart();
            }
            const qint64 group = starting.valid() ? starting.get() : prepare(*converter);
            if (group != lastGroup || restartDue) {
                documentsOnOffice = 0;
                firstMemory.reset();
                restartDue = false;
            }
            lastGroup = group;
            officeGroup = group;
            if (m_interrupted)
                throw common::Failure(kRunInterrupted);
            ++documentsOnOffice;
            reachedOffice = true;
            convertOne(*converter, document, fonts.judgePdf);
            post({RunEvent::Kind::Converted, index, QString()});
        } catch (const common::Failure &failure) {
            post({RunEvent::Kind::Failed, index, m_interrupted ? kRunInterrupted : failure.description()});
        } catch (const std::exception &e) {
            post({RunEvent::Kind::Failed, index, m_interrupted ? kRunInterrupted : QString::fromLocal8Bit(e.what())});
        }
        if (reachedOffice)
            restartDue = loadsOwnFonts || restartIsDue(*converter, documentsOnOffice, firstMemory);
    }
    officeGroup = 0;
    try {
        if (converter)
            converter->finish();
    } catch (const std::exception &) {
        // Ending the office at the end of the run has nobody left to report to.
    }
    {
        std::lock_guard lock(m_mutex);
        --m_running;
    }
    wake();
}

bool ConvertRun::restartIsDue(const DocumentConverter &converter, int documentsOnOffice,
                              std::optional<quint64> &firstMemory) const
{
    if (m_restartAfter > 0)
        return documentsOnOffice >= m_restartAfter;
    if (documentsOnOffice == 1) {
        firstMemory = converter.officeMemory();
        return false;
    }
    if (!firstMemory || documentsOnOffice % kMemoryCheckEvery != 0)
        return false;
    const std::optional<quint64> memory = converter.officeMemory();
    return memory && *memory > *firstMemory + kMostMemoryGrowth;
}

qint64 ConvertRun::prepare(DocumentConverter &converter)
{
    try {
        const qint64 group = converter.prepare();
        m_failedStartsInARow = 0;
        return group;
    } catch (const common::Failure &failure) {
        if (++m_failedStartsInARow >= kMostFailedStartsInARow) {
            {
                std::lock_guard lock(m_mutex);
                m_stopReason = failure.description();
            }
            m_cancelled = true;
        }
        throw;
    }
}

QString ConvertRun::stopReason()
{
    std::lock_guard lock(m_mutex);
    return m_stopReason;
}

void ConvertRun::convertOne(DocumentConverter &converter, const Document &document,
                            const std::function<PdfJudgement(const QString &pdf)> &judgePdf)
{
    const int index = int(&document - m_documents.constData());
    const auto forget = qScopeGuard([&] {
        std::lock_guard lock(m_mutex);
        m_beingWritten.erase(index);
    });
    // A kept tree's folders are made as its documents reach them.
    const QString folder = QFileInfo(document.target).absolutePath();
    if (!QDir().mkpath(folder))
        throw common::Failure(kNoTargetFolder.arg(folder));
    std::optional<engine::PdfTarget> target;
    try {
        converter.convert(document.source, [&] {
            target.emplace(document.target, engine::PdfTarget::Writer::Program);
            std::lock_guard lock(m_mutex);
            m_beingWritten[index] = target->temporaryPath();
            return target->temporaryPath();
        }, [&](const QString &pdf) {
            if (!judgePdf)
                return;
            const PdfJudgement judgement = judgePdf(pdf);
            post({RunEvent::Kind::Fonts, index, QString(), judgement.verdict});
            for (const QString &warning : judgement.warnings)
                post({RunEvent::Kind::Warning, index, warning});
            if (!judgement.refusal.isEmpty())
                throw DocumentRefused(judgement.refusal);
        });
    } catch (const DocumentRefused &) {
        // The office's PDF was dropped before it was delivered.
        if (target)
            target->discardUntouched();
        throw;
    } catch (const DocumentNotLoaded &) {
        // The office wrote nothing for this document; the office files in the target folder
        // belong to documents that other offices are storing there.
        if (target)
            target->discardUntouched();
        throw;
    } catch (const common::Failure &failure) {
        if (target)
            throw common::Failure(target->explainStoreFailure(failure.description()), failure.number());
        throw;
    }
    if (m_interrupted)
        throw common::Failure(kRunInterrupted);
    target->commit(true);
}

PoolEnd runPool(ConvertRun &run, int stopDescriptor, const std::function<bool()> &stopArrived,
                const std::function<void()> &report, std::chrono::milliseconds grace)
{
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> giveUpAt;
    // Asked after every wake-up, so that a second signal is taken from the descriptor too.
    const auto stopIfAsked = [&] {
        if (stopArrived() && !giveUpAt) {
            run.cancel();
            giveUpAt = Clock::now() + grace;
        }
    };
    stopIfAsked();
    run.start();
    while (!run.isFinished()) {
        int wait = kRefreshMilliseconds;
        if (giveUpAt) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt - Clock::now());
            if (left.count() <= 0) {
                run.abandon();
                report();
                return PoolEnd::Abandoned;
            }
            wait = int(std::min<qint64>(wait, left.count()));
        }
        pollfd waits[2] = {{stopDescriptor, POLLIN, 0}, {run.wakeDescriptor(), POLLIN, 0}};
        ::poll(waits, 2, wait);
        stopIfAsked();
        report();
    }
    run.join();
    report();
    return PoolEnd::Finished;
}

} // namespace convert
