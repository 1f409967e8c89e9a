#include "settings_store.h"

#include "common/product.h"

// Opens the native per-user store under the product's organisation and name constants.
QSettings settingsStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, common::product::kOrganisation,
                     common::product::kName);
}
