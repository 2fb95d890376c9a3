#pragma once

#include <QString>

// One row of DICOM_STORAGE_DEVICES: a storage directory. The path is always
// held normalised: Windows paths (drive letter or "\\\\" prefix) use
// backslashes, all others forward slashes.
class DicomStorageDevice
{
public:
    DicomStorageDevice(int id, const QString& path);
    DicomStorageDevice(int id, const QString& path, bool enabled, int freeSpace);

    int getID() const { return m_id; }
    void setID(int id) { m_id = id; }
    int getFreeSpace() const { return m_freeSpace; }
    void setFreeSpace(int megabytes) { m_freeSpace = megabytes; }
    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled) { m_enabled = enabled; }
    const QString& getStoragePath() const { return m_storagePath; }
    void setStoragePath(const QString& path);

    // A new record with the same fields; the caller owns it.
    DicomStorageDevice* copy() const;

    static QString normalizePath(const QString& path);

private:
    int m_id;
    int m_freeSpace;
    bool m_enabled;
    QString m_storagePath;
};
