#include "office/work_ahead_bridge.h"

#include "common/failure.h"
#include "common/shell.h"
#include "engine/answer_wait.h"
#include "office/libreoffice_bridge.h"
#include "office/office_process.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace office {

using engine::ObjectRef;

namespace {

// A run this short is over before a second office would have started.
constexpr int kLeastDocuments = 3;
// The second office gives a document up sooner than the first: the first then takes it with
// all the patience it has, so a hung document costs little more than it does today.
constexpr std::chrono::seconds kSecondCallLimit(10);
constexpr std::chrono::minutes kSecondCallCeiling(2);
// How far the second office may go ahead of the run: its PDFs wait in a temporary folder,
// which may be in memory, and a document may change before the run comes to it.
constexpr int kFurthestAhead = 6;
// The second office's answer wakes the run; this only bounds a single wait.
constexpr std::chrono::hours kLongWait(1);

// A document the second office converted, as the run holds it: the document itself (depth 0),
// its current controller (1) or that controller's frame (2).
struct AheadDocument
{
    ObjectRef desktop;
    QString path;
    QString pdf;
    engine::FilterData options;
    // The same document loaded in the first office, once a call needs the real one.
    ObjectRef loaded;
    bool pdfGiven = false;
};

class AheadObject : public engine::OfficeObject
{
public:
    AheadObject(std::shared_ptr<AheadDocument> document, int depth)
        : document(std::move(document))
        , depth(depth)
    {
    }
    const std::shared_ptr<AheadDocument> document;
    const int depth;
};

const AheadObject *aheadObject(const ObjectRef &object)
{
    return dynamic_cast<const AheadObject *>(object.get());
}

// Puts the second office's PDF where the run's export would have written it. The run's path
// is a fresh temporary name: nothing of anyone's is there to replace.
bool placePdf(const QString &from, const QString &to)
{
    if (to.isEmpty() || QFile::exists(to))
        return false;
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    if (errno != EXDEV)
        return false;
    // Another file system: QFile::copy writes a file of its own and renames it when complete.
    return QFile::copy(from, to);
}

// The document as the first office holds it, loaded there when a call first needs it.
ObjectRef inFirstOffice(engine::OfficeBridge &first, const AheadObject &object)
{
    AheadDocument &document = *object.document;
    if (!document.loaded)
        document.loaded = first.loadDocument(document.desktop, document.path);
    ObjectRef loaded = document.loaded;
    if (object.depth >= 1)
        loaded = first.getCurrentController(loaded);
    if (object.depth >= 2)
        loaded = first.getFrame(loaded);
    return loaded;
}

// From a document to its controller (depth 1), or from the controller to its frame (2): kept
// on our side while the document is the second office's; otherwise the first office's call.
ObjectRef follow(engine::OfficeBridge &first, const ObjectRef &object, int depth,
                 ObjectRef (engine::OfficeBridge::*hop)(const ObjectRef &))
{
    const AheadObject *ahead = aheadObject(object);
    if (!ahead)
        return (first.*hop)(object);
    if (ahead->depth == depth - 1 && !ahead->document->loaded)
        return std::make_shared<AheadObject>(ahead->document, depth);
    return (first.*hop)(inFirstOffice(first, *ahead));
}

} // namespace

// The second office and its thread, and the run's list as both sides see it.
class WorkAheadBridge::Ahead
{
public:
    struct Turn
    {
        QString pdf;
        engine::FilterData options;
    };

    explicit Ahead(std::shared_ptr<LibreOfficeBridge> second)
        : m_second(std::move(second))
    {
    }

    ~Ahead()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        // Ends a document under way at once, and an office started meanwhile once the thread is gone.
        m_second->shutdown();
        if (m_thread.joinable())
            m_thread.join();
        m_second->shutdown();
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }

    void expect(const QStringList &paths, const engine::FilterData &options)
    {
        {
            std::lock_guard lock(m_mutex);
            removeUnusedPdfs();
            ++m_run;
            m_entries.clear();
            for (const QString &path : paths)
                m_entries.push_back(Entry{path, State::Waiting, QString()});
            m_options = options;
            m_runAt = -1;
            m_lastTaken = -2;
            // A folder named for this process, as the offices' own are: should the program be
            // killed, the next start of an office removes it.
            if (m_entries.size() >= kLeastDocuments && m_folder.isEmpty()) {
                m_folder = makeOwnTemporaryFolder();
                if (!m_folder.isEmpty())
                    m_removeFolderAtEnd = std::make_unique<common::ShutdownHookScope>(
                        [path = m_folder] { QDir(path).removeRecursively(); });
            }
            if (worthWorking() && !m_thread.joinable())
                m_thread = std::thread([this] { work(); });
        }
        m_changed.notify_all();
    }

    // The run has come to the document at path: what the second office made of it, waited for
    // while it is on it; none when the run loads it in the first office.
    std::optional<Turn> takeTurn(const QString &path)
    {
        std::unique_lock lock(m_mutex);
        int index = m_runAt + 1;
        while (index < int(m_entries.size()) && m_entries[size_t(index)].path != path)
            ++index;
        if (index >= int(m_entries.size()))
            return std::nullopt;
        m_runAt = index;
        m_changed.notify_all();
        if (m_entries[size_t(index)].state == State::Waiting)
            m_entries[size_t(index)].state = State::Run;
        engine::AnswerWait *const wait = engine::AnswerWait::current();
        m_runWait = wait;
        const auto working = [&] {
            return !m_stopping && index < int(m_entries.size()) && m_entries[size_t(index)].state == State::Working;
        };
        while (working()) {
            if (wait) {
                lock.unlock();
                wait->waitForWake(kLongWait);
                lock.lock();
            } else {
                m_changed.wait(lock);
            }
        }
        m_runWait = nullptr;
        if (index >= int(m_entries.size()) || m_entries[size_t(index)].state != State::Done)
            return std::nullopt;
        Entry &entry = m_entries[size_t(index)];
        entry.state = State::Run;
        return Turn{entry.pdf, m_options};
    }

    int converted() const { return m_converted.load(); }
    void countConverted() { ++m_converted; }

private:
    enum class State {
        Waiting, // nobody is on it yet
        Run, // the run has it
        Working, // the second office is on it
        Done, // its PDF waits in the folder
        Failed, // the second office gave it up
    };
    struct Entry
    {
        QString path;
        State state;
        QString pdf;
    };
    struct Job
    {
        quint64 run;
        size_t index;
        QString path;
        engine::PdfExport pdf;
    };

    bool worthWorking() const
    {
        return !m_folder.isEmpty() && m_entries.size() >= kLeastDocuments && m_failedRun != m_run;
    }

    // Every other document, never the one after the run's: the run goes on in the first office
    // meanwhile. Near the end of the list, where that leaves none, the last that the run has not
    // come to: the two offices then meet in the middle of what is left.
    std::optional<Job> nextJob()
    {
        if (!worthWorking())
            return std::nullopt;
        const int nearest = m_runAt + 2;
        const int last = std::min(int(m_entries.size()) - 1, m_runAt + kFurthestAhead);
        for (int index = std::max(nearest, m_lastTaken + 2); index <= last; ++index)
            if (m_entries[size_t(index)].state == State::Waiting)
                return take(index);
        if (last == int(m_entries.size()) - 1)
            for (int index = last; index >= nearest; --index)
                if (m_entries[size_t(index)].state == State::Waiting)
                    return take(index);
        return std::nullopt;
    }

    Job take(int index)
    {
        Entry &entry = m_entries[size_t(index)];
        entry.state = State::Working;
        entry.pdf = QDir(m_folder).filePath(QStringLiteral("%1-%2.pdf").arg(m_run).arg(index));
        m_lastTaken = index;
        return Job{m_run, size_t(index), entry.path, engine::PdfExport{entry.pdf, m_options, true}};
    }

    void work()
    {
        bool ready = false;
        for (;;) {
            std::optional<Job> job;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopping || worthWorking(); });
                if (m_stopping)
                    return;
                if (ready) {
                    m_changed.wait(lock, [&] { return m_stopping || (job = nextJob()) || !worthWorking(); });
                    if (m_stopping)
                        return;
                    if (!job)
                        continue;
                }
            }
            if (!ready) {
                // Starts the office, or makes sure after a document it gave up that it still answers.
                try {
                    m_second->createServiceManager();
                    ready = true;
                } catch (const common::Failure &) {
                    std::lock_guard lock(m_mutex);
                    m_failedRun = m_run;
                }
                continue;
            }
            bool converted = false;
            try {
                converted = m_second->exportDocument(job->path, job->pdf) == LibreOfficeBridge::ExportOutcome::Written;
            } catch (const common::Failure &) {
            }
            ready = converted;
            finish(*job, converted);
        }
    }

    void finish(const Job &job, bool converted)
    {
        std::lock_guard lock(m_mutex);
        const bool forThisRun = job.run == m_run && job.index < m_entries.size();
        if (forThisRun)
            m_entries[job.index].state = converted ? State::Done : State::Failed;
        if (!forThisRun || !converted)
            QFile::remove(job.pdf.pdfPath);
        m_changed.notify_all();
        if (m_runWait)
            m_runWait->wake();
    }

    // PDFs that the run never came to take; the one the second office is on goes when it is done.
    void removeUnusedPdfs()
    {
        for (const Entry &entry : m_entries)
            if (entry.state != State::Working && !entry.pdf.isEmpty())
                QFile::remove(entry.pdf);
    }

    const std::shared_ptr<LibreOfficeBridge> m_second;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QString m_folder;
    std::unique_ptr<common::ShutdownHookScope> m_removeFolderAtEnd;
    std::vector<Entry> m_entries;
    engine::FilterData m_options;
    quint64 m_run = 0;
    // The run in which the second office could not be started; it is tried again with the next.
    quint64 m_failedRun = 0;
    int m_runAt = -1;
    int m_lastTaken = -2;
    bool m_stopping = false;
    engine::AnswerWait *m_runWait = nullptr;
    std::atomic<int> m_converted{0};
    std::thread m_thread;
};

WorkAheadBridge::WorkAheadBridge(std::shared_ptr<engine::OfficeBridge> first, std::shared_ptr<LibreOfficeBridge> second)
    : m_first(std::move(first))
    , m_ahead(std::make_unique<Ahead>(std::move(second)))
{
}

WorkAheadBridge::~WorkAheadBridge() = default;

ObjectRef WorkAheadBridge::createServiceManager()
{
    return m_first->createServiceManager();
}

ObjectRef WorkAheadBridge::createInstance(const ObjectRef &serviceManager, const QString &serviceName)
{
    return m_first->createInstance(serviceManager, serviceName);
}

ObjectRef WorkAheadBridge::getCurrentController(const ObjectRef &document)
{
    return follow(*m_first, document, 1, &engine::OfficeBridge::getCurrentController);
}

ObjectRef WorkAheadBridge::getFrame(const ObjectRef &controller)
{
    return follow(*m_first, controller, 2, &engine::OfficeBridge::getFrame);
}

ObjectRef WorkAheadBridge::loadDocument(const ObjectRef &desktop, const QString &path)
{
    // Without a desktop the first office's own call fails, and so must this one.
    if (desktop) {
        if (std::optional<Ahead::Turn> turn = m_ahead->takeTurn(path)) {
            auto document = std::make_shared<AheadDocument>();
            document->desktop = desktop;
            document->path = path;
            document->pdf = turn->pdf;
            document->options = turn->options;
            return std::make_shared<AheadObject>(std::move(document), 0);
        }
    }
    return m_first->loadDocument(desktop, path);
}

engine::ExportResult WorkAheadBridge::exportPdf(const ObjectRef &document, const engine::PdfExport &pdf)
{
    const AheadObject *ahead = aheadObject(document);
    if (!ahead)
        return m_first->exportPdf(document, pdf);
    AheadDocument &made = *ahead->document;
    // The document or its frame, exported as the second office exported it: its PDF is the answer.
    const bool asMade = ahead->depth != 1 && !made.loaded && !made.pdfGiven && pdf.options == made.options;
    if (asMade && placePdf(made.pdf, pdf.pdfPath)) {
        made.pdfGiven = true;
        m_ahead->countConverted();
        engine::ExportResult result;
        result.success = true;
        result.close = pdf.thenClose ? engine::ExportResult::Close::Closed : engine::ExportResult::Close::NotMade;
        return result;
    }
    QFile::remove(made.pdf);
    return m_first->exportPdf(inFirstOffice(*m_first, *ahead), pdf);
}

void WorkAheadBridge::closeDocument(const ObjectRef &document)
{
    const AheadObject *ahead = aheadObject(document);
    if (!ahead)
        return m_first->closeDocument(document);
    // The second office closed its copy when it was done with it.
    if (ahead->document->loaded)
        m_first->closeDocument(inFirstOffice(*m_first, *ahead));
}

void WorkAheadBridge::expectDocuments(const QStringList &paths, const engine::FilterData &options)
{
    m_ahead->expect(paths, options);
    m_first->expectDocuments(paths, options);
}

bool WorkAheadBridge::waitsThroughAnswerWait() const
{
    return m_first->waitsThroughAnswerWait();
}

int WorkAheadBridge::documentsFromSecondOffice() const
{
    return m_ahead->converted();
}

std::shared_ptr<engine::OfficeBridge> makeWindowOffice()
{
    // On one processor a second office would only take turns with the first.
    if (std::thread::hardware_concurrency() < 2)
        return std::make_shared<LibreOfficeBridge>();
    LibreOfficeOptions second;
    second.sharedProfileName = QStringLiteral("office-profile-2");
    second.callLimit = kSecondCallLimit;
    second.callCeiling = kSecondCallCeiling;
    // The first office has said so already.
    second.explainWeakerProtection = false;
    return std::make_shared<WorkAheadBridge>(std::make_shared<LibreOfficeBridge>(),
                                             std::make_shared<LibreOfficeBridge>(second));
}

} // namespace office
