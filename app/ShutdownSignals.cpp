/*
 * A pipe shared at file scope carries signals to the event loop: install() creates it once,
 * watches its read end and sends SIGINT, SIGTERM and SIGHUP to the handler, whose byte wakes
 * onSignal().
 */
#include "app/ShutdownSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signalPipe[2] = {-1, -1};

void sigterm_handler(int)
{
    const char byte = 1;
    // write(2) is async-signal-safe; the result cannot be acted on here.
    [[maybe_unused]] ssize_t written = ::write(signalPipe[1], &byte, 1);
}
} // namespace

void installCrashHandler() {}

ShutdownSignals::ShutdownSignals(QObject* parent) : QObject(parent) {}

ShutdownSignals::~ShutdownSignals() = default;

bool ShutdownSignals::install()
{
    if (signalPipe[0] < 0) {
        // Non-blocking, so the handler's write never stalls on a full pipe; one unread byte is
        // already enough to end the loop.
        if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ShutdownSignals::onSignal);

    struct sigaction action {};
    action.sa_handler = sigterm_handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    bool ok = true;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

void ShutdownSignals::onSignal()
{
    char buffer[64];
    while (::read(signalPipe[0], buffer, sizeof buffer) > 0) {
    }
    QCoreApplication::exit(0);
}
