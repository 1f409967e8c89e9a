/*
 * Keeps the user's choices in the platform's per-user QSettings store, opening a fresh QSettings
 * for each read and write. keepForSessionIfUnwritable, called first, decides whether choices go to
 * an in-memory map instead. While that map is active, read looks there before the file and write
 * stores only there. Values are kept as text, and toText and toBoolean carry Booleans to and from
 * "True"/"False".
 */
#include "common/settings.h"

#include "common/failure.h"
#include "common/product.h"

#include "common/folder_access.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSettings>

#include <mutex>

namespace common {

namespace settings {

namespace {
QSettings store()
{
    // Native format, per user, keyed by organisation and product, so storeFileName, read and write
    // all reach the same file.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, product::kOrganisation,
                     product::kName);
}
// Choices made while the store cannot be written; read before what the file holds.
struct SessionStore
{
    std::mutex mutex;
    bool active = false;
    QHash<QString, QString> values;
};

SessionStore &session()
{
    static SessionStore store;
    return store;
}

} // namespace

QString storeFileName()
{
    return store().fileName();
}

QString keepForSessionIfUnwritable()
{
    const QString file = storeFileName();
    // The store's folder is made before the check, since on a first run it may not exist yet.
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QString reason = folderaccess::whyNotWritable(file);
    SessionStore &kept = session();
    std::lock_guard lock(kept.mutex);
    kept.active = !reason.isEmpty();
    // Once the store is writable again, choices kept for the session are dropped rather than
    // written to the file.
    if (!kept.active)
        kept.values.clear();
    return reason;
}

QString toText(const QVariant &value)
{
    // Booleans get the store's capitalised form, where QVariant's own text would be "true" or
    // "false".
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

QString read(const QString &key, const QVariant &defaultValue)
{
    {
        SessionStore &kept = session();
        std::lock_guard lock(kept.mutex);
        if (kept.active && kept.values.contains(key))
            return kept.values.value(key);
    }
    const QSettings s = store();
    // A file that cannot be parsed throws instead of yielding the default, so it is never taken as
    // empty.
    if (s.status() == QSettings::FormatError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read.").arg(s.fileName()));
    if (!s.contains(key))
        return toText(defaultValue);
    return toText(s.value(key));
}

void write(const QString &key, const QString &value)
{
    {
        SessionStore &kept = session();
        std::lock_guard lock(kept.mutex);
        if (kept.active) {
            kept.values.insert(key, value);
            return;
        }
    }
    QSettings s = store();
    s.setValue(key, value);
    // sync writes at once, so the status describes this write. A read-only file, for example, ends
    // in a Failure.
    s.sync();
    if (s.status() != QSettings::NoError)
        throw Failure(QStringLiteral("The setting \"%1\" could not be saved in %2.").arg(key, s.fileName()));
}

bool toBoolean(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    // For example, "1" and "-2.5" give true, "0" gives false, and "yes" throws.
    const double number = trimmed.toDouble(&isNumber);
    if (!isNumber)
        throw Failure(QStringLiteral("Type mismatch: \"%1\" is not a yes/no value.").arg(text));
    return number != 0.0;
}

} // namespace settings

} // namespace common
