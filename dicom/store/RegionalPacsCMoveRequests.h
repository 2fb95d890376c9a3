#pragma once

#include <QMultiHash>
#include <QReadWriteLock>
#include <QString>

// The SOP Instance UIDs that retrieves from the upstream archive are waiting
// for, and the received files that hold them. A retrieve registers each
// instance before it sends its C-MOVE; the store pipeline hands over a
// received file whose instance is awaited instead of archiving it; the
// retrieve reads the path, and releases each registration when it ends.
//
// One entry per registration: two retrieves awaiting the same instance hold
// two entries, and the file goes only with the last one.
//
// m_lock guards m_requests; the file deletion in removeRequest happens while
// the write lock is held, so no reader sees a path whose file is going.
class RegionalPacsCMoveRequests
{
public:
    static RegionalPacsCMoveRequests* getInstance();

    void insertRequest(const QString& sopInstanceUid);
    bool isRequested(const QString& sopInstanceUid) const;
    // Sets the path of every registration of the UID.
    void updatePath(const QString& sopInstanceUid, const QString& filePath);
    // The path of the latest registration; empty while the file has not arrived.
    QString getPath(const QString& sopInstanceUid) const;
    // Drops the latest registration. When it was the last one and its file had
    // arrived, deletes the file and returns whether that worked; otherwise true.
    bool removeRequest(const QString& sopInstanceUid);

private:
    RegionalPacsCMoveRequests() = default;

    QMultiHash<QString, QString> m_requests;
    mutable QReadWriteLock m_lock;
};
