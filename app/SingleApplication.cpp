#include "app/SingleApplication.h"

#include "app/LocalServer.h"

#include <QLocalSocket>
#include <QSystemSemaphore>

SingleApplication::SingleApplication(int& argc, char** argv, const QString& key) : QCoreApplication(argc, argv)
{
    if (key.isEmpty()) {
        m_firstInstance = true;
        return;
    }
    QSystemSemaphore semaphore(QStringLiteral("dicom_server_semaphore"), 1, QSystemSemaphore::Open);
    semaphore.acquire();
    {
        // A running instance that accepts answers at once. One that does
        // not (stopped, or out of descriptors under a flood) would hold this
        // start for the whole wait, and every other start on the host behind
        // it on the semaphore, for an answer that changes nothing: the start
        // goes on either way.
        constexpr int probeWaitMs = 2000;
        QLocalSocket socket;
        socket.connectToServer(key, QIODevice::ReadWrite);
        if (!socket.waitForConnected(probeWaitMs)) {
            m_listener = new LocalServer(key, this);
            m_listener->start(QThread::InheritPriority);
            m_firstInstance = m_listener->isRunning();
        }
    }
    semaphore.release(1);
}

SingleApplication::~SingleApplication()
{
    if (m_firstInstance && m_listener) {
        m_listener->stop();
        if (!m_listener->wait(500))
            m_listener->terminate();
    }
}
