#include "form1.h"
#include "libreoffice_bridge.h"
#include "product.h"
#include "shell.h"

#include <QApplication>

#include <cerrno>
#include <csignal>
#include <thread>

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
// with the office it started. A thread of its own waits for the signal: the window's
// thread may be waiting for the office (its start takes up to two minutes), and the
// office's shutdown ends such a wait at once.
void endOnTerminationSignals()
{
    if (::pipe2(signalPipe, O_CLOEXEC) != 0)
        return;
    ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    std::thread([] {
        char byte = 0;
        ssize_t got;
        do
            got = ::read(signalPipe[0], &byte, 1);
        while (got < 0 && errno == EINTR);
        if (got == 1)
            shell().endProgram();
    }).detach();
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
    office::prepareProcess();
    QApplication app(argc, argv);
    QApplication::setOrganizationName(product::kOrganisation);
    QApplication::setApplicationName(product::kName);
    endOnTerminationSignals();

    Form1 window(office::makeLibreOfficeBridge());
    window.Form_Load();
    window.show();
    return app.exec();
}
