#pragma once

#include "database/archive/KeysDicom.h"

#include <QStringList>
#include <QVector>

class DcmDataset;
class DicomObject;

// What a C-GET and a C-MOVE have in common: the instances a retrieve covers
// and the counters of its sub-operations. Instances come from the archive
// and, with the upstream archive enabled for extended search, from the
// upstream archive too: those not held here are pulled into this server by a
// C-MOVE whose destination is this server itself, and sent on from the
// received files, which are never archived.
//
// A handler serves one retrieve on one thread. The derived destructors delete
// the records and release the upstream registrations (releaseRecords()).
class IGetMoveHandler
{
public:
    virtual ~IGetMoveHandler();

    // Selects by the UIDs at the level (with the upstream search and pull).
    virtual bool initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier) = 0;
    // Selects by the study, series or instance database ID, locally only.
    virtual bool initialize(QueryRetrieveLevels level, int id) = 0;
    // 0: one instance was sent; 1: nothing left; 2: this attempt failed.
    virtual int sendNextImage() = 0;
    // The requester cancelled: nothing more is sent, and the sub-operation
    // still in flight, if any, ends before the counts are read.
    virtual void cancel() {}

    bool isInitialized() const { return m_initialized; }
    int getNumFailedOperations() const { return m_failed; }
    int getNumCompletedOperations() const { return m_completed; }
    int getNumRemainingOperations() const { return m_remaining; }
    int getNumWarningOperations() const { return m_warning; }
    // The status of the answer when initialize() failed for a reason of its
    // own; 0 leaves the caller's failure status.
    unsigned short getRefusalStatus() const { return m_refusalStatus; }
    // The search ran and selected no instance: a retrieve with nothing to
    // do, not a failed one.
    bool matchedNothing() const { return m_matchedNothing; }

protected:
    bool loadImages(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier);
    bool loadImages(QueryRetrieveLevels level, int id);
    void searchImagesOnRegionalPacs(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier);
    void loadImagesFromRegionalPacs();

    int instanceCount() const { return m_localImages.size() + m_regionalImages.size(); }
    // The record of the sub-operation at `index` (local instances first) and
    // the path of its file: the archive path, or for a pulled instance the
    // received file (empty when it never arrived).
    DicomObject* instanceAt(int index) const;
    QString filePathAt(int index) const;

    // Counts one sub-operation by the status of its C-STORE response:
    // success, warning (0xB000, 0xB006, 0xB007) or failure.
    void countStoreStatus(unsigned short status);

    // Deletes every record and releases every upstream registration; the
    // received file goes with the last registration of its instance.
    void releaseRecords();

    QVector<DicomObject*> m_localImages;
    QVector<DicomObject*> m_regionalImages;
    int m_failed = 0;
    int m_completed = 0;
    int m_remaining = 0;
    int m_warning = 0;
    int m_currentIndex = -1;
    bool m_initialized = false;
    unsigned short m_refusalStatus = 0;
    bool m_matchedNothing = false;

private:
    static void releaseRegistration(const QString& sopInstanceUid);
};
