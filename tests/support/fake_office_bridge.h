#pragma once

#include "engine/office_bridge.h"

#include <QList>
#include <QString>
#include <QVariantList>

#include <functional>
#include <map>

// An office in memory: it records every call with its arguments, hands out fresh objects,
// and fails or answers with an empty reference where a test tells it to.
class FakeOfficeBridge : public engine::OfficeBridge
{
public:
    struct Call
    {
        QString name;
        // Objects appear as their kind ("ServiceManager", "Desktop", "Document", ...).
        QVariantList arguments;
    };

    // The object kinds the fake hands out; tests compare calls by these names.
    class Object : public engine::OfficeObject
    {
    public:
        explicit Object(QString kind) : kind(std::move(kind)) {}
        const QString kind;
    };

    QList<Call> calls;
    // Results of exportPdf, in order; success once they run out.
    QList<engine::ExportResult> exportResults;
    // Like the office, an export writes a small complete PDF at its path.
    bool writeTargets = true;
    // Runs inside exportPdf in place of writing the target.
    std::function<void(const engine::PdfExport &pdf)> onExport;
    // Runs at the start of every call (a test acts in the middle of a run here).
    std::function<void(const QString &callName)> onCall;

    // The nth call (from 1) of that name throws Failure with the description and number;
    // 0 means every one.
    void failAt(const QString &callName, int occurrence = 0,
                const QString &description = QStringLiteral("Simulated office failure"), int number = 0);
    // The nth call (from 1) of that name returns an empty reference; 0 means every one.
    void returnEmptyAt(const QString &callName, int occurrence = 0);

    QStringList callNames() const;
    int count(const QString &callName) const;

    engine::ObjectRef createServiceManager() override;
    engine::ObjectRef createInstance(const engine::ObjectRef &serviceManager, const QString &serviceName) override;
    engine::ObjectRef getCurrentController(const engine::ObjectRef &document) override;
    engine::ObjectRef getFrame(const engine::ObjectRef &controller) override;
    engine::ObjectRef loadDocument(const engine::ObjectRef &desktop, const QString &path) override;
    // With thenClose, the close is recorded as a closeDocument call of its own, and its
    // failure answered in the result as the real office answers it.
    engine::ExportResult exportPdf(const engine::ObjectRef &document, const engine::PdfExport &pdf) override;
    void closeDocument(const engine::ObjectRef &document) override;

private:
    struct Rule
    {
        int occurrence = 0;
        bool empty = false;
        QString description;
        int number = 0;
    };

    // Records the call and applies the rules; true when the call should answer empty.
    bool enter(const QString &callName, QVariantList arguments);
    static QVariant describe(const engine::ObjectRef &object);
    static void require(const engine::ObjectRef &object);

    std::multimap<QString, Rule> m_rules;
};
