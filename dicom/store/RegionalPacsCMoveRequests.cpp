/*
 * Keeps, behind a read-write lock, the SOP Instance UIDs of C-MOVE requests, each with the path
 * its file was received to. insertRequest() adds an entry with an empty path, updatePath() fills
 * it in, and removeRequest() drops the latest entry and deletes the file.
 */
#include "dicom/store/RegionalPacsCMoveRequests.h"

#include <QFile>

RegionalPacsCMoveRequests* RegionalPacsCMoveRequests::getInstance()
{
    // The function-local static is built once, on first use.
    static RegionalPacsCMoveRequests instance;
    return &instance;
}

void RegionalPacsCMoveRequests::insertRequest(const QString& sopInstanceUid)
{
    QWriteLocker locker(&m_lock);
    m_requests.insert(sopInstanceUid, QString());
}

bool RegionalPacsCMoveRequests::isRequested(const QString& sopInstanceUid) const
{
    QReadLocker locker(&m_lock);
    return m_requests.contains(sopInstanceUid);
}

void RegionalPacsCMoveRequests::updatePath(const QString& sopInstanceUid, const QString& filePath)
{
    QWriteLocker locker(&m_lock);
    // The loop walks on while the key matches, so every entry of that UID gets the path.
    for (auto it = m_requests.find(sopInstanceUid); it != m_requests.end() && it.key() == sopInstanceUid; ++it)
        it.value() = filePath;
}

QString RegionalPacsCMoveRequests::getPath(const QString& sopInstanceUid) const
{
    QReadLocker locker(&m_lock);
    return m_requests.value(sopInstanceUid);
}

bool RegionalPacsCMoveRequests::removeRequest(const QString& sopInstanceUid)
{
    QWriteLocker locker(&m_lock);
    const auto latest = m_requests.find(sopInstanceUid);
    // Nothing to remove counts as success.
    if (latest == m_requests.end())
        return true;
    const QString path = latest.value();
    m_requests.erase(latest);
    // The file stays while another request for the UID is held.
    if (m_requests.contains(sopInstanceUid) || path.isEmpty())
        return true;
    return QFile::remove(path);
}
