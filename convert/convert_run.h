#pragma once

#include "convert/conversion_plan.h"
#include "convert/document_converter.h"
#include "convert/font_check.h"

#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace convert {

// Why a document that a signal cut off in the middle failed.
inline const QString kRunInterrupted = QStringLiteral("The run was interrupted.");

// What the run tells its reporter, in the order it happens.
struct RunEvent
{
    enum class Kind { Started, Converted, Failed, Warning, Fonts };
    Kind kind;
    int index = 0; // into the plan's documents
    QString problem;
    // Fonts: what its PDF's fonts tell of the families that the document asks for.
    FontVerdict fonts = {};
};

// A run over a pool of converters: each worker thread owns one and takes the next
// document from one shared queue, so a slow document holds up only its own worker.
// Every PDF is written under a temporary name and put in place only when complete.
class ConvertRun
{
public:
    using ConverterFactory = std::function<std::unique_ptr<DocumentConverter>()>;

    // An office is started afresh once its memory has grown by this much since its first
    // document, when no number of documents is given.
    static constexpr quint64 kMostMemoryGrowth = quint64(384) << 20;

    // The converters are made here, on the caller's thread; throws Failure when one cannot be.
    // restartAfter: start each office afresh after this many documents; 0: when its memory
    // has grown by kMostMemoryGrowth.
    ConvertRun(QList<Document> documents, int jobs, int restartAfter, const ConverterFactory &makeConverter);
    ~ConvertRun();
    ConvertRun(const ConvertRun &) = delete;
    ConvertRun &operator=(const ConvertRun &) = delete;

    // Asked for every document before its office gets it; each text it gives is a warning,
    // and a Failure it throws fails the document.
    void setDocumentCheck(std::function<QStringList(const QString &source)> check) { m_check = std::move(check); }
    // Asked for every document before its office gets it, on the worker, with the time its work
    // began; its judgement of the PDF comes before the PDF is delivered, and a refusal fails the
    // document. A Failure that either throws fails the document.
    void setFontCheck(FontCheck check) { m_fontCheck = std::move(check); }

    void start();
    // Takes no further document and stops every office at once; the documents being
    // converted fail and leave nothing behind.
    void cancel();
    // Why the run stopped by itself (its offices would not start); empty when it did not.
    QString stopReason();
    // Waits until every worker has ended (each after shutting its office down).
    void join();
    // For a program that must end although workers are still busy after cancel() (blocked
    // in a read, a scan, an office start): ends every office at once and removes the PDFs
    // being written. The run must then never be destroyed, as its workers still use it.
    void abandon();

    // A descriptor that is readable while events wait or once the workers have ended.
    int wakeDescriptor() const { return m_wake[0]; }
    QList<RunEvent> takeEvents();
    bool isFinished();

    const QList<Document> &documents() const { return m_documents; }

private:
    void work(DocumentConverter *converter, std::atomic<qint64> &officeGroup);
    qint64 prepare(DocumentConverter &converter);
    // Whether the office should be started afresh before its next document; firstMemory is
    // what it held after its first one.
    bool restartIsDue(const DocumentConverter &converter, int documentsOnOffice,
                      std::optional<quint64> &firstMemory) const;
    void convertOne(DocumentConverter &converter, const Document &document,
                    const std::function<PdfJudgement(const QString &pdf)> &judgePdf);
    void post(RunEvent event);
    void wake();

    const QList<Document> m_documents;
    const int m_restartAfter;
    std::function<QStringList(const QString &source)> m_check;
    FontCheck m_fontCheck;
    std::vector<std::unique_ptr<DocumentConverter>> m_converters;
    std::unique_ptr<std::atomic<qint64>[]> m_officeGroups;
    std::vector<std::thread> m_workers;
    std::atomic<int> m_next{0};
    // No further document is taken: interrupted, or stopped by failed office starts.
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_interrupted{false};
    std::atomic<int> m_failedStartsInARow{0};
    QString m_stopReason;
    std::atomic<int> m_running{0};
    int m_wake[2] = {-1, -1};
    std::mutex m_mutex;
    std::deque<RunEvent> m_events;
    // The temporary PDFs being written, by document.
    std::map<int, QString> m_beingWritten;
};

enum class PoolEnd { Finished, Abandoned };

// Runs the pool until every worker has ended. report is called after every wake-up, and at
// least every half second (the bar's time left). When stopDescriptor becomes readable and
// stopArrived() says so, the run is cancelled, and its workers get `grace` to end; one still
// busy then is left behind (ConvertRun::abandon) and the run is Abandoned.
PoolEnd runPool(ConvertRun &run, int stopDescriptor, const std::function<bool()> &stopArrived,
                const std::function<void()> &report, std::chrono::milliseconds grace = std::chrono::seconds(3));

} // namespace convert
