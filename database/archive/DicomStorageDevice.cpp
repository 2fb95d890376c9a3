/*
 * Builds storage device records and keeps their path normalised: both constructors and
 * setStoragePath pass it through normalizePath, while copy takes the already normalised path over
 * as it is.
 */
#include "database/archive/DicomStorageDevice.h"

#include <QRegularExpression>

QString DicomStorageDevice::normalizePath(const QString& path)
{
    static const QRegularExpression driveLetter(QStringLiteral("^[A-Za-z]:"));
    QString result = path;
    const bool uncPath = result.startsWith(QLatin1String("\\\\"));
    // A UNC prefix or a drive letter such as "C:" marks a Windows path, so "C:/data" becomes
    // "C:\data" and a UNC path also gains a closing backslash; any other path gets forward
    // slashes, so "x\y" becomes "x/y".
    if (uncPath || driveLetter.match(result).hasMatch()) {
        result.replace('/', '\\');
        if (uncPath && !result.endsWith('\\'))
            result += '\\';
        return result;
    }
    result.replace('\\', '/');
    return result;
}

DicomStorageDevice::DicomStorageDevice(int id, const QString& path)
    : DicomStorageDevice(id, path, false, 0)
{
}

DicomStorageDevice::DicomStorageDevice(int id, const QString& path, bool enabled, int freeSpace)
    : m_id(id)
    , m_freeSpace(freeSpace)
    , m_enabled(enabled)
    , m_storagePath(normalizePath(path))
{
}

void DicomStorageDevice::setStoragePath(const QString& path)
{
    m_storagePath = normalizePath(path);
}

DicomStorageDevice* DicomStorageDevice::copy() const
{
    auto* device = new DicomStorageDevice(m_id, QString(), m_enabled, m_freeSpace);
    device->m_storagePath = m_storagePath;
    return device;
}
