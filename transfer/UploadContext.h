#pragma once

#include "transfer/Context.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QObject>
#include <QStringList>

#include <memory>

class QThread;

// One upload of a stored study or series to a peer over HTTP, sent by an
// upload thread of its own; keeps the state and the delivered instances.
//
// m_lock guards the state and the processed objects. The session owns its
// upload thread until it is destroyed itself, so the destructor never waits
// on a thread object that is already gone.
class UploadContext : public QObject, public Context
{
public:
    static constexpr bool expires = false;

    enum State { Ready = 0, Uploading = 1, Finished = 2, Canceled = 3, Failed = 4 };
    enum DataType { Raw = 0, Dicom = 1 };

    UploadContext();
    ~UploadContext() override;

    bool startProcess(const QByteArray& body, QString& error, int& objectsCount);
    QJsonObject getStatusJson(const QString& lastImage) const;
    void addProcessedImage(const QString& sopInstanceUid);
    void setState(State state);
    void setDataType(DataType type) { m_dataType = type; }
    bool atomicStartProcess();

private:
    // The caller holds m_lock.
    QJsonArray getProcessedImages() const;

    State m_state = Ready;
    DataType m_dataType = Raw;
    QStringList m_processedObjects;
    std::unique_ptr<QThread> m_uploadThread;
    mutable QMutex m_lock;
};
