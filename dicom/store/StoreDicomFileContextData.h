#pragma once

#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"

#include <QMetaType>
#include <QSharedPointer>
#include <QString>
#include <QVector>

#include <memory>

// Why a store run refused the data set itself, as opposed to failing on a
// resource (disk, storage, database): the peer must not send it again as it
// is. `comment` is for the peer (an Error Comment: at most 64 characters).
struct StoreRefusal
{
    enum Reason
    {
        None,
        // The archive cannot file it: unreadable, or without valid UIDs.
        CannotUnderstand,
        // The data set is not what its C-STORE command announced.
        DoesNotMatchCommand,
        // Its SOP Instance UID (or its series) is archived under another
        // series or study.
        ArchivedElsewhere,
    };
    Reason reason = None;
    QString comment;
};

// What travels through the store pipeline for one received file. Copies share
// the instance record, so a step that changes the record through one copy is
// seen by every other.
//
// A data set that came with a C-STORE command carries what the command
// announced (its Affected SOP Class and Instance UIDs, and the presentation
// context's SOP class); the run refuses a data set that differs. Other
// callers leave them empty. A step that refuses the data set says why in
// `refusal`, which all copies share.
//
// The fields after refusal are the pipeline's own bookkeeping, which the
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

    QString commandSopClassUid;
    QString commandSopInstanceUid;
    QString contextSopClassUid;
    QSharedPointer<StoreRefusal> refusal = QSharedPointer<StoreRefusal>::create();
    // Set when the data set is stored as received although it is not whole
    // (an Error Comment for a warning status); shared like `refusal`.
    QSharedPointer<QString> warning = QSharedPointer<QString>::create();

    std::shared_ptr<void> instanceInProgress;
    QString storedPath;
    // The stored file's device and inode, as placed: another process filing
    // the same instance at the same path may have put its file there since.
    quint64 storedDevice = 0;
    quint64 storedInode = 0;
    QString replacedFileBackup;

    bool archiveLookedUp = false;
    QVector<QSharedPointer<DicomStorageDevice>> enabledDevices;
    bool deferredHl7Event = false;
    bool recentSeries = false;
    // A row of the series' instances, as the look-up found it (or this
    // thread's RecentSeries kept it).
    qint64 knownInstanceId = 0;

    // The file's size in whole MiB, truncated: 1048575 bytes count as 0.
    int fileSizeMb() const { return static_cast<int>(fileSize / 1048576); }
};

Q_DECLARE_METATYPE(StoreDicomFileContextData)
