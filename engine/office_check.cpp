#include "engine/office_check.h"

#include "common/app_title.h"
#include "common/product.h"
#include "common/prompts.h"
#include "common/shell.h"
#include "engine/office_bridge.h"

#include <QUrl>

#include <exception>

namespace office {

namespace {

QString officeMissingText()
{
    return QStringLiteral("Error 214878392") + QStringLiteral("\r\n\r\n")
        + QStringLiteral("OpenOffice is required to run this software. It is not installed on this computer.")
        + QStringLiteral("\r\r") + QStringLiteral("Woud you like to open this site now?")
        + QStringLiteral("\r\n\r\n")
        + QStringLiteral("(If you think this error is a mistake and you have OpenOffice installed, please "
                         "email a screenshot of this error message and a screenshot of the OpenOffice "
                         "'About' window to ")
        + product::kSupportEmail + QStringLiteral(")");
}

bool officeAnswers(OfficeBridge &bridge)
{
    // A failure here is exactly what the check looks for, so it is never reported.
    try {
        return bridge.createServiceManager() != nullptr;
    } catch (const std::exception &) {
        return false;
    }
}

} // namespace

void checkOfficeInstalled(QWidget *owner, OfficeBridge &bridge)
{
    if (officeAnswers(bridge))
        return;
    const bool openSite = prompts().showMessage(
        owner, {applicationTitle(), officeMissingText(), MessageRequest::Icon::None, MessageRequest::Buttons::YesNo});
    if (openSite)
        shell().openUrl(QUrl(product::kOfficeDownloadPage));
    shell().endProgram();
}

} // namespace office
