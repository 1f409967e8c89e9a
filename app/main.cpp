#include "mainwindow/form1.h"
#include "engine/libreoffice_bridge.h"
#include "common/product.h"
#include "common/shell.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// Asked to end (a logout, kill, Ctrl+C), the program ends as when its window closes,
// with the office it started.
void endOnTerminationSignals(QObject *owner)
{
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, [] { shell().endProgram(); });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signalNumber, &action, nullptr);
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(product::kOrganisation);
    QApplication::setApplicationName(product::kName);
    endOnTerminationSignals(&app);

    Form1 window(office::makeLibreOfficeBridge());
    window.Form_Load();
    window.show();
    return app.exec();
}
