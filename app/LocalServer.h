#pragma once

#include <QMutex>
#include <QThread>

// Listener thread through which a running server makes itself findable by a
// second instance. Each connection is answered and closed at once.
class LocalServer : public QThread
{
    Q_OBJECT
public:
    LocalServer(const QString& serverName, QObject* parent);
    ~LocalServer() override;

    bool isNeedStop() const;
    void stop();

protected:
    void run() override;

private:
    QString m_serverName;
    mutable QMutex m_stopMutex; // guards m_stop
    bool m_stop = false;
};
