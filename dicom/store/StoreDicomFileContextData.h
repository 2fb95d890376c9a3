#pragma once

#include "database/archive/DicomObject.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>

#include <memory>

// What travels through the store pipeline for one received file. Copies share
// the instance record, so a step that changes the record through one copy is
// seen by every other.
//
// The last three fields are the pipeline's own bookkeeping, which the callers
// leave empty: the claim that keeps other runs off the same instance until
// this run's context is gone, and, for undoing a failed run, where the
// received file was put in the storage and where the archived file it
// replaced waits until the database has taken the new one.
struct StoreDicomFileContextData
{
    QSharedPointer<DicomObject> dicomObject;
    QString filePath;
    qint64 fileSize = 0;

    std::shared_ptr<void> instanceInProgress;
    QString storedPath;
    QString replacedFileBackup;
};

Q_DECLARE_METATYPE(StoreDicomFileContextData)
