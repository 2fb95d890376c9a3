#pragma once

#include <QObject>

#include <list>
#include <map>
#include <memory>
#include <mutex>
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
// manager's own thread.
class Hl7v2Manager : public QObject
{
    Q_OBJECT
public:
    Hl7v2Manager();
    ~Hl7v2Manager() override;

signals:
    void finished();

public slots:
    void reconfigureWorkers();
    void stopAll();
    void removeStoped();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void prepareEventMessages();
    std::shared_ptr<Hl7HostWorker> createWorker(const class Hl7Host& host);
    QThread* threadFor(int hostId);

    std::vector<std::shared_ptr<Hl7HostWorker>> workers;
    std::list<std::shared_ptr<Hl7HostWorker>> stoppingWorkers;
    std::map<int, QThread*> threads;
    std::mutex mutex;
    int timerId = 0;
};
