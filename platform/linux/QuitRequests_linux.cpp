/*
 * Turns SIGTERM, SIGINT and SIGHUP into a normal quit of the Qt event loop: the handler writes a
 * byte to a pipe, and a notifier on its other end calls quit.
 */
#include "platform/QuitRequests.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int pipeFds[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(pipeFds[1], &byte, 1);
}
} // namespace

namespace platform {

void quitOnTerminationRequests() {
    // A second call finds the pipe and returns. Nonblocking ends let the drain loop stop once
    // empty and keep a full pipe from stalling the handler.
    if (pipeFds[0] >= 0 || ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier =
        new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
        char sink[16];
        while (::read(pipeFds[0], sink, sizeof sink) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
}

} // namespace platform
