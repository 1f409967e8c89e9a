#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include <memory>

// The office suite as the export run sees it: the UNO calls it makes for one document,
// by name and with their arguments. The real implementation drives a LibreOffice process
// over UNO; tests use an in-memory fake that records every call.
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

// An office object: service manager, desktop, document, controller, frame or helper.
class OfficeObject
{
public:
    virtual ~OfficeObject() = default;
};
using ObjectRef = std::shared_ptr<OfficeObject>;

struct DispatchResult
{
    bool success = false;
    // Why the office refused, when it said so; empty otherwise.
    QString detail;
    // After a refused store, the size of the same PDF as the office made it in its own
    // temporary folder: what the target's folder would have needed. 0: not known.
    qint64 neededBytes = 0;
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
    // May return a null reference when the office cannot load the document.
    virtual ObjectRef loadComponentFromURL(const ObjectRef &desktop, const QString &url,
                                           const QString &targetFrameName, qint16 searchFlags,
                                           const QList<PropertyValue> &arguments) = 0;
    virtual ObjectRef getCurrentController(const ObjectRef &document) = 0;
    virtual ObjectRef getFrame(const ObjectRef &controller) = 0;
    virtual DispatchResult executeDispatch(const ObjectRef &dispatchHelper, const ObjectRef &frame,
                                           const QString &command, const QString &targetFrameName,
                                           qint16 searchFlags, const QList<PropertyValue> &arguments) = 0;
    virtual void close(const ObjectRef &document, bool deliverOwnership) = 0;

    // Whether the calls already run away from the caller's thread, which waits for their
    // answers through the AnswerWait set for it (engine/answer_wait.h) instead of blocking.
    virtual bool waitsThroughAnswerWait() const { return false; }
};

} // namespace engine

Q_DECLARE_METATYPE(engine::FilterData)
