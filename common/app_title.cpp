/*
 * Holds one process-wide title that starts as the product name until setApplicationTitle replaces
 * it.
 */
#include "common/app_title.h"

#include "common/product.h"

namespace common {

namespace {
QString &titleStorage()
{
    static QString title = product::kName;
    return title;
}
} // namespace

QString applicationTitle()
{
    return titleStorage();
}

void setApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

} // namespace common
