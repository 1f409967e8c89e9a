#pragma once

#include "engine/office_bridge.h"
#include "office/office_confinement.h"

#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <memory>
#include <optional>

namespace office {

class OfficeConnection;

struct LibreOfficeOptions
{
    // Where to look for the "soffice" program; none: PATH, then the usual install folders.
    std::optional<QStringList> searchFolders;
    // The longest a call may go on while the office uses no processor time; then the
    // office counts as hung and is stopped. A busy office is given all the time it needs.
    std::chrono::milliseconds callLimit = std::chrono::seconds(120);
    // The longest any one call may take, busy or not: the last resort against an office
    // that spins without end.
    std::chrono::milliseconds callCeiling = std::chrono::minutes(30);
    // The longest the office may take to start and answer (a first start makes the profile).
    std::chrono::milliseconds startLimit = std::chrono::seconds(120);
    // The office's own profile folder; empty: the one of this name under the user's data location.
    QString profileFolder;
    QString sharedProfileName = QStringLiteral("office-profile");
    // A finished profile and empty files to add to it (paths inside it): where the office runs
    // in a namespace of its own, its profile is made afresh from them in memory at each start
    // (see OwnFolders); elsewhere profileFolder is used as it is on disk.
    QString profileTemplate;
    QStringList profileEmptyFiles;
    // Runs each document's calls on the office's main thread, which is much faster.
    bool callsOnOfficeMainThread = true;
    // What each office may reach; by default no network, and no limit on reading files.
    OfficeConfinement confinement;
    // Says once on standard error when an office runs with a weaker protection than asked for.
    bool explainWeakerProtection = true;
};

// Sets up what the office connection needs process-wide: a write to the pipe of an office
// that just died must fail rather than end the program (SIGPIPE), and our UNO runtime reads
// the installed office's settings. Call it first thing in main, before any thread starts.
void prepareProcess();

// Ends the offices of every bridge in this process; safe to call from any thread, also
// while other threads wait for their offices.
void shutdownAllOffices();

// Scrivolt's own headless LibreOffice, driven over UNO. The office starts on first need,
// is reused for every document, is started afresh when it has died, lost its connection
// or stopped answering, and ends with this object (or with the program). One thread at a
// time makes calls; shutdown() may come from any thread.
class LibreOfficeBridge : public engine::OfficeBridge
{
    Q_DISABLE_COPY_MOVE(LibreOfficeBridge)

public:
    explicit LibreOfficeBridge(LibreOfficeOptions options = {});
    ~LibreOfficeBridge() override;

    engine::ObjectRef createServiceManager() override;
    engine::ObjectRef createInstance(const engine::ObjectRef &serviceManager, const QString &serviceName) override;
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override;
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override;
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override;
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override;
    void closeDocument(const engine::ObjectRef &document) override;
    bool waitsThroughAnswerWait() const override { return true; }
    // XStorable::storeToURL: writes the document to url through the filter the arguments name
    // (tests make their fixtures in other formats with it).
    void storeToURL(const engine::ObjectRef &document, const QString &url,
                    const QList<engine::PropertyValue> &arguments);

    enum class ExportOutcome {
        Written,          // the PDF is written and the document closed
        NotLoaded,        // the office did not load the document; nothing was written
        WrittenNotClosed, // the PDF is written, but closing the document failed
    };
    // Loads the document at path, writes it as a PDF as pdf says and closes it, as
    // loadDocument, exportPdf and closeDocument do: the three run one after the other inside
    // the office, on its main thread, so that a document costs one exchange with the office
    // instead of one for every call. Throws Failure when loading or storing failed.
    ExportOutcome exportDocument(const QString &path, const engine::PdfExport &pdf);
    // Ends the office (asks it to terminate, then kills it); the next call starts a new one.
    // With a call or a start under way, the office is killed at once and the caller's wait
    // ends with a failure.
    void shutdown();
    // Ends the office at once, without asking: for an office whose profile is thrown away
    // and whose documents are all closed, what it would do on its way out is lost time.
    void kill();
    // The process group of the running office, 0 when none runs.
    qint64 officeProcessGroup() const;
    // The moment by which the calls for the current document must be done (its time limit
    // counted from when work on it began); none: each call gets the whole call ceiling.
    void setDocumentDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
    // The memory that the running office holds in RAM, in bytes; none when none runs.
    std::optional<quint64> officeResidentBytes() const;
    // The most address space the current (or last) office was seen to use, in bytes.
    quint64 officeLargestAddressSpace() const;
    // What the last start of the office put in force.
    Protection protection() const;
    // Whether the office asked to be started again on a profile made in memory from the
    // template, so that its profile is on disk since (see LibreOfficeOptions::profileTemplate):
    // the template is not what this office wants.
    bool profileMovedToDisk() const;
    // Whether the last exportDocument ran through the routine kept in the office's profile
    // (one exchange per document) rather than through the calls one by one.
    bool lastExportUsedRoutine() const;

private:
    ExportOutcome exportCallByCall(const QString &path, engine::PdfExport pdf);

    std::shared_ptr<OfficeConnection> d;
    // The routine's store arguments, made once for the options that every document of a run
    // comes with.
    struct RoutineArguments;
    std::unique_ptr<RoutineArguments> m_routineArguments;
};

std::shared_ptr<engine::OfficeBridge> makeLibreOfficeBridge();

} // namespace office
