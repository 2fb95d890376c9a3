/*
 * Test helpers: environment checks for a database run, text-file reading, an event-loop pump that
 * waitFor polls with, and a loopback listener that completes TCP handshakes but never reads or
 * writes. processEvents runs Qt's event loop, so it needs the QCoreApplication that the test main
 * creates.
 */
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

bool hasDatabaseEnvironment()
{
    return qEnvironmentVariableIsSet("DB_DRIVER_NAME") && qEnvironmentVariableIsSet("DB_NAME");
}

QString driverName()
{
    return qEnvironmentVariable("DB_DRIVER_NAME");
}

QString readFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

QStringList readLines(const QString& path)
{
    // A final line end leaves an empty last element: "a\nb\n" splits to a, b and "", and only that
    // empty one is dropped.
    QStringList lines = readFile(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void processEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    // At least one pass runs even when ms is zero; the 1 ms sleep keeps the loop from spinning.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}


SilentListener::SilentListener()
{
    m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, which getsockname reads back.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // On any failure m_port stays 0, so isListening() is false; the socket is still closed by the
    // destructor.
    if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_fd, 64) != 0
        || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace TestSupport
