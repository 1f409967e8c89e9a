#include "common/product.h"
#include "common/shell.h"
#include "common/termination_signals.h"
#include "engine/libreoffice_bridge.h"
#include "mainwindow/form1.h"
#include "mainwindow/responsive_office_bridge.h"
#include "mainwindow/start_splash.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace {

// Asked to end (a logout, kill, Ctrl+C), the program ends as when its window closes,
// with the office it started. A thread of its own waits for the signal: the window's
// thread may be waiting for the office (its start takes up to two minutes), and the
// office's shutdown ends such a wait at once.
void endOnTerminationSignals()
{
    const int signals = catchTerminationSignals();
    if (signals < 0)
        return;
    std::thread([signals] {
        char byte = 0;
        ssize_t got;
        do
            got = ::read(signals, &byte, 1);
        while (got < 0 && errno == EINTR);
        if (got == 1)
            shell().endProgram();
    }).detach();
}

constexpr int kUsageError = 2;

const QString kCommand = QStringLiteral("scrivolt");

const QString kDescription = QStringLiteral(
    "Exports OpenDocument Writer files to PDF through LibreOffice.\n"
    "Documents are gathered and exported in the window; there are no other options.");
const QString kTryHelp = QStringLiteral("Try '%1 --help' for more information.");
const QString kNoFileNames = QStringLiteral(
    "Documents are added in the window, not on the command line: %1");

void printTo(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Answers --help and --version, and turns away what the program does not take. Returns the
// exit code when the program should end here; nothing when the window should open.
// `final` is false on the first look, made before Qt's own options (-platform, -style) were
// taken out, so what is not understood then waits for the second look.
std::optional<int> answerCommandLine(const QStringList &arguments, bool final)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const bool understood = parser.parse(arguments);
    if (understood && (parser.isSet(help) || parser.isSet(QStringLiteral("help-all")))) {
        printTo(stdout, parser.helpText());
        return EXIT_SUCCESS;
    }
    if (understood && parser.isSet(version)) {
        printTo(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                       QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
    }
    if (!final)
        return std::nullopt;
    if (!understood) {
        printTo(stderr, QStringLiteral("%1: %2\n%3\n").arg(kCommand, parser.errorText(), kTryHelp.arg(kCommand)));
        return kUsageError;
    }
    if (!parser.positionalArguments().isEmpty()) {
        printTo(stderr, QStringLiteral("%1: %2\n%3\n")
                            .arg(kCommand, kNoFileNames.arg(parser.positionalArguments().join(QLatin1Char(' '))),
                                 kTryHelp.arg(kCommand)));
        return kUsageError;
    }
    return std::nullopt;
}

void nameTheApplication()
{
    QCoreApplication::setOrganizationName(product::kOrganisation);
    QCoreApplication::setApplicationName(product::kName);
    QCoreApplication::setApplicationVersion(QStringLiteral(SCRIVOLT_VERSION));
}

} // namespace

int main(int argc, char *argv[])
{
    office::prepareProcess();
    nameTheApplication();
    // --help and --version need no display: they are answered before the GUI is set up.
    if (argc > 1) {
        const QCoreApplication arguments(argc, argv);
        if (const std::optional<int> exitCode = answerCommandLine(QCoreApplication::arguments(), false))
            return *exitCode;
    }

    QApplication app(argc, argv);
    // Lets the desktop match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SCRIVOLT_APP_ID));
    if (argc > 1) {
        if (const std::optional<int> exitCode = answerCommandLine(QCoreApplication::arguments(), true))
            return *exitCode;
    }
    endOnTerminationSignals();

    // Starting the office takes seconds; say so from the first moment.
    auto splash = std::make_unique<StartSplash>();
    splash->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    Form1 window(std::make_shared<ResponsiveOfficeBridge>(office::makeLibreOfficeBridge()));
    window.Form_Load();
    window.show();
    splash.reset();
    return app.exec();
}
