#include "common/error_report.h"

#include "common/product.h"
#include "common/prompts.h"

namespace common {

QString errorReportText(const QString &description, const QString &location, int line)
{
    return description + QStringLiteral("\r\n") + location + QStringLiteral("at line ")
        + QString::number(line) + QStringLiteral("\r\r")
        + QStringLiteral("Please email screenshot of this message to ") + product::kSupportEmail;
}

void showErrorReport(MessageOwner *owner, const QString &description, const QString &location, int line)
{
    prompts().showMessage(owner, {kErrorReportTitle, errorReportText(description, location, line),
                                  MessageRequest::Icon::Warning, MessageRequest::Buttons::Ok});
}

} // namespace common
