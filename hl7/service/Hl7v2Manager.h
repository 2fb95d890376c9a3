#pragma once

#include <QObject>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class Hl7HostWorker;
class QThread;

// The top of the HL7 service, living on the thread "HL7v2": one worker per
// configured HL7 link, each on a thread of its own, kept in step with the
// settings, and the 5-second pass that turns order status events into status
// messages.
//
// `mutex` guards `workers`, `stoppingWorkers` and `threads`. The status pass
// reads `workers` without it: every change of `workers` happens on the
// manager's own thread, as does every use of `listenersPending`.
class Hl7v2Manager : public QObject
{
    Q_OBJECT
public:
    Hl7v2Manager();
    ~Hl7v2Manager() override;

signals:
    void finished();
    // Once, after the first configuration: every enabled server link listens
    // on its port, or the log has named the port it could not open. Client
    // links are not waited for (their peer may be down for long).
    void listenersStarted();

public slots:
    void reconfigureWorkers();
    void stopAll();
    void removeStoped();

private slots:
    void listenerStartAttempted();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void prepareEventMessages();
    std::shared_ptr<Hl7HostWorker> createWorker(const class Hl7Host& host);
    QThread* threadFor(int hostId);
    void reportListenersOnceStarted();

    std::vector<std::shared_ptr<Hl7HostWorker>> workers;
    std::list<std::shared_ptr<Hl7HostWorker>> stoppingWorkers;
    std::map<int, QThread*> threads;
    std::mutex mutex;
    int timerId = 0;
    // The server links of the first configuration whose listener has not
    // tried its port yet; compared, never dereferenced.
    std::set<const Hl7HostWorker*> listenersPending;
    bool listenersReported = false;
};
