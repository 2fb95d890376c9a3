#pragma once

#include <mutex>
#include <shared_mutex>

#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>

// Run-time facts of the server that are not settings: whether a settings
// change needs a restart, the DICOMweb service's bound address, and which
// kinds of maintenance task are both scheduled and enabled.
// updateServerState() announces a change of settings or of the schedule; its
// receivers are connected directly and run on the thread that calls update().
//
// Locks: m_lock guards the task mask; m_addressMutex guards the WADO address;
// the restart flag is atomic.
class ServerState : public QObject
{
    Q_OBJECT
public:
    enum TaskBits { UploadTaskBit = 1, CompressionTaskBit = 2, RemoveTaskBit = 4 };
    enum TaskType { UploadTask = 0, CompressionTask = 1, RemoveTask = 2, DatabaseUpdateTask = 3 };

    static ServerState* getInstance();

    void update();

    bool needRestart() const { return m_restartNeeded.load(); }
    void setNeedRestart(bool needRestart) { m_restartNeeded.store(needRestart); }

    QString getWadoAddress() const;
    void setWadoAddress(const QString& address);

    bool isServerHasUploadTask() const;
    bool isServerHasCompressionTask() const;
    bool isServerHasRemoveTask() const;
    bool isServerInStopUploadTaskState() const;
    bool isServerInStopCompressionTaskState() const;
    bool isServerInStopRemoveTaskState() const;
    bool smtpReady() const;

signals:
    void updateServerState();

public slots:
    void currentExistedTaskTypes(QSet<int> types);

private:
    ServerState() = default;
    int mask() const;

    mutable std::shared_mutex m_lock;
    int m_taskMask = 0;
    std::atomic<bool> m_restartNeeded{false};
    mutable std::mutex m_addressMutex;
    QString m_wadoAddress;
};
