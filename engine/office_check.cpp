#include "engine/office_check.h"

#include "common/app_title.h"
#include "common/failure.h"
#include "common/product.h"
#include "common/prompts.h"
#include "common/shell.h"
#include "engine/office_bridge.h"

#include <QUrl>

#include <exception>
#include <optional>

namespace engine {

namespace {

const QString kNotInstalled = QStringLiteral("It is not installed on this computer.");
const QString kNotStarted = QStringLiteral("It is installed on this computer, but it could not be started: %1");

// The reason is left out when the office is simply not there, and given when it is
// there but does not start (a damaged installation, a profile that cannot be made).
QString officeMissingText(const QString &reason)
{
    return QStringLiteral("Error 214878392") + QStringLiteral("\r\n\r\n")
        + QStringLiteral("OpenOffice is required to run this software. ")
        + (reason.isEmpty() ? kNotInstalled : kNotStarted.arg(reason)) + QStringLiteral("\r\r")
        + QStringLiteral("Woud you like to open this site now?") + QStringLiteral("\r\n\r\n")
        + QStringLiteral("(If you think this error is a mistake and you have OpenOffice installed, please "
                         "email a screenshot of this error message and a screenshot of the OpenOffice "
                         "'About' window to ")
        + common::product::kSupportEmail + QStringLiteral(")");
}

// Empty when the office answers; otherwise why it does not, or "" when it is not installed.
std::optional<QString> officeProblem(OfficeBridge &bridge)
{
    // A failure here is exactly what the check looks for, so it is never reported as one.
    try {
        if (bridge.createServiceManager())
            return std::nullopt;
        return QString();
    } catch (const common::Failure &failure) {
        return failure.number() == kOfficeMissing ? QString() : failure.description();
    } catch (const std::exception &failure) {
        return QString::fromLocal8Bit(failure.what());
    }
}

} // namespace

void checkOfficeInstalled(common::MessageOwner *owner, OfficeBridge &bridge)
{
    const std::optional<QString> problem = officeProblem(bridge);
    if (!problem)
        return;
    const bool openSite =
        common::prompts().showMessage(owner,
                                      {common::applicationTitle(), officeMissingText(*problem),
                                       common::MessageRequest::Icon::None, common::MessageRequest::Buttons::YesNo});
    if (openSite)
        common::shell().openUrl(QUrl(common::product::kOfficeDownloadPage));
    common::shell().endProgram();
}

} // namespace engine
