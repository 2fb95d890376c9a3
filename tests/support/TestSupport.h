#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace TestSupport {

// True when the test runs under tests/support/with-db.sh (DB_* set).
bool hasDatabaseEnvironment();

// "QPSQL" or "QMYSQL" from the environment, empty outside with-db.sh.
QString driverName();

// Reads a whole text file; empty when it cannot be read.
QString readFile(const QString& path);

// Lines of a text file, without their line ends.
QStringList readLines(const QString& path);

// Polls `predicate` while running the event loop, up to `timeoutMs`.
// Returns the predicate's last value. For waiting on other threads only:
// a test never asserts on how long something took.
template <typename Pred>
bool waitFor(Pred predicate, int timeoutMs = 10000);

void processEvents(int ms);

// A loopback TCP port that takes connections and never answers: the kernel
// completes the handshake (up to the backlog) but nothing is ever read or
// sent, as with a hung peer or a database behind a dead proxy.
class SilentListener
{
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    bool isListening() const { return m_port > 0; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

template <typename Pred>
bool waitFor(Pred predicate, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 10) {
        if (predicate())
            return true;
        processEvents(10);
    }
    return predicate();
}

} // namespace TestSupport
