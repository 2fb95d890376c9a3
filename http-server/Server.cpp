#include "http-server/Server.h"

#include <QThread>
#include <QtDebug>

namespace Http {

Server::Server()
    : threadCount(QThread::idealThreadCount())
{
}

Server::~Server()
{
    stop();
    requestMiddlewares.clear();
    headersMiddlewares.clear();
}

void Server::addHeadersMiddleware(std::unique_ptr<HeadersMiddleware>&& middleware)
{
    headersMiddlewares.push_back(std::move(middleware));
}

void Server::addRequestMiddleware(std::unique_ptr<RequestMiddleware>&& middleware)
{
    requestMiddlewares.push_back(std::move(middleware));
}

bool Server::start(const QHostAddress& address, quint16 port)
{
    if (!listen(address, port)) {
        qCritical("failed to listen on port %d", int(port));
        return false;
    }
    qDebug("HTTPServer will use %d threads", threadCount);
    for (int i = 0; i < threadCount; ++i)
        threads.push_back(new QThread());
    return true;
}

void Server::stop()
{
    close();
    // A finishing worker stops its connections (finished → stopListening)
    // and deletes them before its thread ends.
    for (QThread* thread : threads) {
        thread->quit();
        thread->wait();
        delete thread;
    }
    threads.clear();
}

QThread* Server::nextThread()
{
    currentThread = (currentThread + 1) % threadCount;
    return threads[size_t(currentThread)];
}

void Server::incomingConnection(qintptr descriptor)
{
    auto* connection = new Connection(descriptor, m_trustedProxies, m_timeouts);
    connection->setMaxBodySize(m_maxBodySize);
    QThread* worker = nextThread();
    worker->start();
    connection->moveToThread(worker);

    connect(connection, &Connection::disconnected, this, &Server::deleteConnection, Qt::QueuedConnection);
    // The connection is deleted on its own thread, also when the worker ends.
    connect(connection, &Connection::disconnected, connection, &QObject::deleteLater);
    connect(worker, &QThread::finished, connection, &Connection::stopListening);
    connect(worker, &QThread::finished, connection, &QObject::deleteLater);

    connection->setHeadersCallback(
        [this](const Request& request, Response& response) { return runStage(true, request, response); });
    connection->setRequestCallback(
        [this](const Request& request, Response& response) { return runStage(false, request, response); });

    // The socket is adopted on the worker, so that it and its notifiers
    // belong to that thread from the start.
    QMetaObject::invokeMethod(connection, &Connection::startListening, Qt::QueuedConnection);
}

void Server::deleteConnection() { qDebug("connection is closed"); }

// True when the stage aborted. Handled wins over aborted, and an answer that
// has been sent ends the stage whatever the middleware returned.
bool Server::runStage(bool headersStage, const Request& request, Response& response) const
{
    const size_t count = headersStage ? headersMiddlewares.size() : requestMiddlewares.size();
    for (size_t i = 0; i < count; ++i) {
        const MiddlewareResult result = headersStage ? headersMiddlewares[i]->processHeaders(request, response)
                                                     : requestMiddlewares[i]->processRequest(request, response);
        if (result.isHandled() || response.isSent())
            return false;
        if (result.isAborted())
            return true;
    }
    return false;
}

} // namespace Http
