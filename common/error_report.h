#pragma once

#include "common/failure.h"

#include <QString>

#include <exception>
#include <utility>

namespace common {

class MessageOwner;

inline const QString kErrorReportTitle = QStringLiteral("Application Error");

QString errorReportText(const QString &description, const QString &location, int line);
// The warning box that tells the user which procedure failed at which numbered line.
void showErrorReport(MessageOwner *owner, const QString &description, const QString &location, int line);

// A procedure that numbers its steps. A failing step shows the error report with its
// number, and the procedure carries on with the next step: long runs survive single
// failures and nothing is rolled back.
class Procedure
{
public:
    explicit Procedure(QString location, MessageOwner *owner = nullptr)
        : m_location(std::move(location))
        , m_owner(owner)
    {
    }

    // Failing steps are skipped without a report: for work that has nobody to tell, such
    // as the walk behind a drop.
    static Procedure quiet() { return Procedure(); }

    const QString &location() const { return m_location; }

    template<class Body>
    void step(int line, Body &&body)
    {
        guarded(line, [&] {
            body();
            return true;
        });
    }

    // The test of an if (or the head of a loop): when evaluating it fails, the report is
    // shown and the test counts as passed, so the guarded block still runs.
    template<class Condition>
    bool test(int line, Condition &&condition)
    {
        bool result = true;
        guarded(line, [&] {
            result = static_cast<bool>(condition());
            return true;
        });
        return result;
    }

    // A step that produces a value; on failure the report is shown and fallback is used.
    template<class T, class Body>
    T value(int line, Body &&body, T fallback)
    {
        guarded(line, [&] {
            fallback = body();
            return true;
        });
        return fallback;
    }

    void report(int line, const QString &description) const
    {
        if (m_reports)
            showErrorReport(m_owner, description, m_location, line);
    }

private:
    Procedure()
        : m_owner(nullptr)
        , m_reports(false)
    {
    }

    template<class Body>
    void guarded(int line, Body &&body)
    {
        try {
            body();
        } catch (const Failure &failure) {
            report(line, failure.description());
        } catch (const std::exception &e) {
            report(line, QString::fromLocal8Bit(e.what()));
        }
    }

    QString m_location;
    MessageOwner *m_owner;
    bool m_reports = true;
};

} // namespace common
