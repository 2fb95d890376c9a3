#pragma once

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

// What travels through the store pipeline for one received file. Copies share
// the instance record, so a step that changes the record through one copy is
// seen by every other.
//
// The fields after fileSize are the pipeline's own bookkeeping, which the
// callers leave empty: the claim that keeps other runs off the same instance
// until this run's context is gone; for undoing a failed run, where the
// received file was put in the storage and where the archived file it
// replaced waits until the database has taken the new one; and what the
// archive look-up learnt beside the rows, so that later steps need not ask
// the database again (the enabled storage devices, and whether the study
// was new or has an order waiting for its deferred HL7 completion); or that
// the run skipped the look-up for a series this thread knows (RecentSeries),
// which the insert of the row then checks.
struct StoreDicomFileContextData
{
    QSharedPointer<DicomObject> dicomObject;
    QString filePath;
    qint64 fileSize = 0;

    std::shared_ptr<void> instanceInProgress;
    QString storedPath;
    QString replacedFileBackup;

    bool archiveLookedUp = false;
    QVector<QSharedPointer<DicomStorageDevice>> enabledDevices;
    bool deferredHl7Event = false;
    bool recentSeries = false;

    // The file's size in whole MiB, truncated: 1048575 bytes count as 0.
    int fileSizeMb() const { return static_cast<int>(fileSize / 1048576); }
};

Q_DECLARE_METATYPE(StoreDicomFileContextData)
