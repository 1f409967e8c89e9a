#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

// The office suite as both programs see it: the objects the window's run makes, and a
// document's way through the office (load, export to PDF, close), whose arguments (the
// file URLs, the load's settings, the PDF filter) only the implementation knows. The real
// implementation drives a LibreOffice process over UNO; tests use an in-memory fake that
// records every call.
namespace engine {

// One entry of the "FilterData" option list: the four members of a PropertyValue
// structure. A null value stands for an omitted argument.
struct FilterDataEntry
{
    QString name;
    qint16 handle = 0;
    QVariant value;
    QString state;

    friend bool operator==(const FilterDataEntry &a, const FilterDataEntry &b)
    {
        return a.name == b.name && a.handle == b.handle && a.value == b.value
            && a.value.typeId() == b.value.typeId() && a.state == b.state;
    }
};
using FilterData = QList<FilterDataEntry>;

// A named argument (com.sun.star.beans.PropertyValue with name and value set). The value
// holds a QString, a bool, a qint16 or a FilterData list.
struct PropertyValue
{
    QString name;
    QVariant value;
};

// A PDF export of a loaded document: where the office writes the PDF, and the options of
// its PDF filter. An empty path leaves the office nowhere to write: the export fails.
struct PdfExport
{
    QString pdfPath;
    FilterData options;
    // Closes the document in the same exchange with the office, right after the export
    // (whether it succeeded or not): one exchange less for every document.
    bool thenClose = false;
};

// An office object: service manager, desktop, document, controller, frame or helper.
class OfficeObject
{
public:
    virtual ~OfficeObject() = default;
};
using ObjectRef = std::shared_ptr<OfficeObject>;

struct ExportResult
{
    bool success = false;
    // Why the office refused, when it said so; empty otherwise.
    QString detail;
    // After a refused store, the size of the same PDF as the office made it in its own
    // temporary folder: what the target's folder would have needed. 0: not known.
    qint64 neededBytes = 0;

    // With thenClose: whether the close was made, and how it failed when it did, in the
    // words a close of its own would have failed with.
    enum class Close { NotMade, Closed, Failed };
    Close close = Close::NotMade;
    QString closeFailure;
    int closeFailureNumber = 0;
};

// The number of the Failure that createServiceManager throws when no office suite is
// installed at all, as the automation runtime numbers a server that is not there. Any
// other failure means that an office is there but could not be started or reached.
constexpr int kOfficeMissing = 429;

// Every call throws Failure when it fails, and when it is handed a null reference.
class OfficeBridge
{
public:
    virtual ~OfficeBridge() = default;

    virtual ObjectRef createServiceManager() = 0;
    virtual ObjectRef createInstance(const ObjectRef &serviceManager, const QString &serviceName) = 0;
    virtual ObjectRef getCurrentController(const ObjectRef &document) = 0;
    virtual ObjectRef getFrame(const ObjectRef &controller) = 0;

    // A document's way through the office, the same for the window and the batch tool.
    //
    // Loads the document at path (a local file) through the desktop, hidden and read-only,
    // with its macros off: the office then leaves no lock file beside it, and loads one that
    // is open elsewhere. May return a null reference when the office cannot load it.
    virtual ObjectRef loadDocument(const ObjectRef &desktop, const QString &path) = 0;
    // Writes the loaded document (given as itself or as its frame) as a PDF through the
    // office's PDF filter. A store the office refuses is answered, not thrown.
    virtual ExportResult exportPdf(const ObjectRef &document, const PdfExport &pdf) = 0;
    virtual void closeDocument(const ObjectRef &document) = 0;

    // The documents a run is about to go through, in order, and the PDF options it exports
    // them with; an empty list when the run is over. An office may begin on later documents
    // ahead of their turn, as long as every call still answers as it would have.
    virtual void expectDocuments(const QStringList &paths, const FilterData &options)
    {
        Q_UNUSED(paths)
        Q_UNUSED(options)
    }

    // Whether the calls already run away from the caller's thread, which waits for their
    // answers through the AnswerWait set for it (engine/answer_wait.h) instead of blocking.
    virtual bool waitsThroughAnswerWait() const { return false; }
};

} // namespace engine

Q_DECLARE_METATYPE(engine::FilterData)
