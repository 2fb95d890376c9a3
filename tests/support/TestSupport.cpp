#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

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
    QStringList lines = readFile(path).split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

void processEvents(int ms)
{
    QElapsedTimer t;
    t.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(1);
    } while (t.elapsed() < ms);
}

} // namespace TestSupport
