/*
 * Turns SIGTERM, SIGINT and SIGHUP into a Qt signal through a socket pair shared by the process.
 * The handler writes each signal number as one byte into one end, and a notifier on the other end
 * reads the bytes in the event loop and emits quitRequested for each. The first instance installs
 * the handlers, and its destructor restores the defaults and closes both ends.
 */
#include "platform/linux/quit_signals.h"

#include <QDebug>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int pipeFds[2] = {-1, -1};
constexpr int quitSignalNumbers[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
    // Only async-signal-safe calls here: write() keeps errno untouched for the interrupted code.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

QuitSignals::QuitSignals(QObject* parent)
    : QObject(parent) {
    // A later instance leaves _notifier null, so its destructor neither resets the handlers nor
    // closes the shared pair.
    if (pipeFds[0] >= 0)
        return; // one per process
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) {
        qWarning() << "quit signals: no socket pair";
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    _notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(_notifier, &QSocketNotifier::activated, this, &QuitSignals::_drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes system calls interrupted by the signal instead of failing them with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int number : quitSignalNumbers)
        ::sigaction(number, &action, nullptr);
}

QuitSignals::~QuitSignals() {
    if (!_notifier)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int number : quitSignalNumbers)
        ::sigaction(number, &action, nullptr);
    delete _notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void QuitSignals::_drain() {
    unsigned char bytes[16];
    ssize_t count = 0;
    // The read end is non-blocking, so the loop ends once nothing is left, and one activation
    // drains every pending byte.
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            emit quitRequested(bytes[i]);
}
