#include "common/app_paths.h"
#include "common/product.h"
#include "common/shell.h"
#include "common/termination_signals.h"
#include "mainwindow/main_window.h"
#include "mainwindow/responsive_office_bridge.h"
#include "mainwindow/start_splash.h"
#include "office/libreoffice_bridge.h"
#include "office/work_ahead_bridge.h"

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
    const int signals = common::catchTerminationSignals();
    if (signals < 0)
        return;
    std::thread([signals] {
        char byte = 0;
        ssize_t got;
        do
            got = ::read(signals, &byte, 1);
        while (got < 0 && errno == EINTR);
        if (got == 1)
            common::shell().endProgram();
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

const QString kQtOptionsHeading = QStringLiteral("\nQt's options (for the window system and the look):\n");

// The options that Qt's window classes take out of the command line for themselves. They are
// set aside before the program's own options are read, so that every option is answered
// without a display: the window system is reached only when the window is to open.
struct QtOption
{
    const char *name;
    const char *value; // the value's name; none for a switch
    const char *description;
};
const QtOption kQtOptions[] = {
    {"platform", "name[:options]", "The window system plugin (xcb, wayland, offscreen)."},
    {"platformpluginpath", "path", "Where window system plugins are looked for."},
    {"platformtheme", "theme", "The platform theme."},
    {"plugin", "plugin", "An extra plugin to load."},
    {"display", "name", "The X display to use."},
    {"name", "name", "The application name that the window system sees."},
    {"qwindowgeometry", "geometry", "The window's geometry."},
    {"geometry", "geometry", "The same as -qwindowgeometry."},
    {"qwindowtitle", "title", "The window's title."},
    {"title", "title", "The same as -qwindowtitle."},
    {"qwindowicon", "icon", "The window's icon."},
    {"icon", "icon", "The same as -qwindowicon."},
    {"session", "session", "The session to restore."},
    {"style", "style", "The widget style (Fusion, Windows)."},
    {"stylesheet", "file", "A style sheet for the window."},
    {"reverse", nullptr, "Lays the window out from right to left."},
    {"widgetcount", nullptr, "Tells at the end how many widgets were made."},
    {"nograb", nullptr, "Never grabs the mouse or keyboard."},
    {"dograb", nullptr, "Grabs the mouse and keyboard as usual, also under a debugger."},
    {"sync", nullptr, "Talks to the X server synchronously."},
};

const QtOption *qtOption(const QString &argument)
{
    if (!argument.startsWith(QLatin1Char('-')))
        return nullptr;
    QString name = argument.mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
    name = name.section(QLatin1Char('='), 0, 0);
    for (const QtOption &option : kQtOptions) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// The arguments without Qt's own options and their values.
QStringList withoutQtOptions(const QStringList &arguments)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) {
            kept += arguments.mid(i);
            break;
        }
        const QtOption *option = i > 0 ? qtOption(argument) : nullptr;
        if (!option) {
            kept << argument;
            continue;
        }
        if (option->value && !argument.contains(QLatin1Char('=')))
            ++i;
    }
    return kept;
}

QString qtOptionsHelp()
{
    QString text = kQtOptionsHeading;
    for (const QtOption &option : kQtOptions) {
        QString synopsis = QStringLiteral("  -") + QLatin1String(option.name);
        if (option.value)
            synopsis += QStringLiteral(" <%1>").arg(QLatin1String(option.value));
        text += synopsis.leftJustified(34) + QLatin1Char(' ') + QLatin1String(option.description) + QLatin1Char('\n');
    }
    return text;
}

void printTo(FILE *stream, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// Answers --help and --version, and turns away what the program does not take. Returns the
// exit code when the program should end here; nothing when the window should open.
std::optional<int> answerCommandLine(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("V"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(version);
    if (!parser.parse(withoutQtOptions(arguments))) {
        printTo(stderr, QStringLiteral("%1: %2\n%3\n").arg(kCommand, parser.errorText(), kTryHelp.arg(kCommand)));
        return kUsageError;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        printTo(stdout, parser.helpText() + (parser.isSet(QStringLiteral("help-all")) ? qtOptionsHelp() : QString()));
        return EXIT_SUCCESS;
    }
    if (parser.isSet(version)) {
        printTo(stdout, QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(),
                                                       QCoreApplication::applicationVersion()));
        return EXIT_SUCCESS;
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
    QCoreApplication::setOrganizationName(common::product::kOrganisation);
    QCoreApplication::setApplicationName(common::product::kName);
    QCoreApplication::setApplicationVersion(QStringLiteral(SCRIVOLT_VERSION));
}

} // namespace

int main(int argc, char *argv[])
{
    common::apppaths::takeHomeFromAccount();
    office::prepareProcess();
    nameTheApplication();
    // The whole command line is answered before the window system is needed: --help,
    // --version and a usage error work without a display.
    if (argc > 1) {
        const QCoreApplication arguments(argc, argv);
        if (const std::optional<int> exitCode = answerCommandLine(QCoreApplication::arguments()))
            return *exitCode;
    }

    QApplication app(argc, argv);
    // Lets the desktop match the window to the menu entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(SCRIVOLT_APP_ID));
    endOnTerminationSignals();

    // Starting the office takes seconds; say so from the first moment.
    auto splash = std::make_unique<mainwindow::StartSplash>();
    splash->show();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);

    mainwindow::MainWindow window(std::make_shared<mainwindow::ResponsiveOfficeBridge>(office::makeWindowOffice()));
    window.load();
    window.show();
    splash.reset();
    return app.exec();
}
