#include "common/settings.h"

#include "common/failure.h"
#include "common/product.h"

#include <QSettings>

namespace settings {

namespace {
QSettings store()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, product::kOrganisation,
                     product::kName);
}
} // namespace

QString toText(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return value.toString();
}

QString read(const QString &key, const QVariant &defaultValue)
{
    const QSettings s = store();
    if (s.status() == QSettings::FormatError)
        throw Failure(QStringLiteral("The settings file %1 cannot be read.").arg(s.fileName()));
    if (!s.contains(key))
        return toText(defaultValue);
    return toText(s.value(key));
}

void write(const QString &key, const QString &value)
{
    QSettings s = store();
    s.setValue(key, value);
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
    const double number = trimmed.toDouble(&isNumber);
    if (!isNumber)
        throw Failure(QStringLiteral("Type mismatch: \"%1\" is not a yes/no value.").arg(text));
    return number != 0.0;
}

} // namespace settings
