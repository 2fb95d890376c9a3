/*
 * Declares a class made only of static members, grouped by record kind, each returning the
 * data-access function's bool. Results come back through out parameters: vectors of raw pointers,
 * QSharedPointer holders, value vectors, or int and bool references. Records are named by QString
 * UIDs or by integer ids, with qint64 ids for events. Several members are overloads told apart
 * only by argument type, so the argument type chooses which lookup runs.
 */
#pragma once

#include "core/AETitle.h"
#include "database/archive/DicomObject.h"
#include "database/archive/DicomStorageDevice.h"
#include "database/archive/KeysDicom.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "database/admin/ScheduleItem.h"
#include "database/events/EventData.h"
#include "database/events/FindCondition.h"
#include "database/worklist/Mpps.h"
#include "database/worklist/ScheduledProceduresWorklist.h"
#include "database/worklist/UnifiedProceduresWorklist.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>
#include <QMultiMap>
#include <QSharedPointer>
#include <QString>
#include <QVector>

// Only a const reference to the key holder appears in these declarations, so a forward declaration
// is enough.
class DicomValuesHolder;

// The one entry point through which most of the server reaches the database.
// Each member forwards unchanged to one data-access function and returns its
// result; every call runs on a pooled connection that the data-access function
// takes and gives back within the call, so two facade calls never share a
// transaction. Callers that need several statements in one transaction use the
// data-access classes directly with a shared SqlConnection.
// Holds no state and takes no lock: any thread may call any member.
class DAOFacade
{
public:
    // Studies. Records handed out as raw pointers belong to the caller.
    static bool findDicomStudies(const DicomValuesHolder& keys, QVector<Study*>& studies, int* total, int limit,
                                 int offset, const QString& orderBy, bool ascending, qint64 askedAt = 0);
    // Takes unsigned limit and offset plus a fuzzy flag, and has no total or ordering arguments.
    static bool findDicomStudiesByVariousParams(const DicomValuesHolder& keys, QVector<Study*>& studies, bool fuzzy,
                                                unsigned int limit, unsigned int offset);
    static bool getDicomStudy(const QString& studyUid, Study*& study);
    // Without the counts and modalities (see StudyDAO::getWithoutCounts).
    static bool getDicomStudyWithoutCounts(const QString& studyUid, Study*& study);
    // Reads into studyId from a series UID.
    static bool getStudyIdForSeries(const QString& seriesUid, int& studyId);
    // Count only, with no paging arguments.
    static bool getCountOfStudies(const DicomValuesHolder& keys, int& count);
    static bool getDicomStudyID(const QString& studyUid, int& id);
    // Non-const, so the insert can change the caller's study.
    static bool insertStudy(Study& study);
    // Takes no arguments; its scope is set inside StudyDAO.
    static bool cleanSeriesAndStudies();

    // Series.
    static bool findDicomSeries(const DicomValuesHolder& keys, QVector<Series*>& series);
    // Same parameter list as the study version above.
    static bool findDicomSeriesByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& series, bool fuzzy,
                                               unsigned int limit, unsigned int offset);
    // Same signature as the line above; only the target function differs.
    static bool findFullDicomSeriesByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& series,
                                                   bool fuzzy, unsigned int limit, unsigned int offset);
    static bool getDicomSeries(const QString& seriesUid, Series*& series);
    // Without the per-instance aggregates (see SeriesDAO::getWithStatus).
    static bool getDicomSeriesWithStatus(const QString& seriesUid, Series*& series);
    static bool getDicomSeriesID(const QString& seriesUid, int& id);
    static bool insertSeries(Series& series);
    // Overload by UID string; the next one takes an int id.
    static bool removeSeries(const QString& seriesUid);
    static bool removeSeries(int seriesId);
    static bool resetCompressedFlag();
    static bool resetUploadedToRegionalFlag();
    // Per-series reset, unlike the two table-wide flag resets above it.
    static bool resetSeriesStatuses(int seriesId);

    // Instances.
    static bool findDicomObjects(const DicomValuesHolder& keys, QVector<DicomObject*>& objects);
    static bool findDicomObjectsByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                                bool fuzzy, unsigned int limit, unsigned int offset);
    static bool findFullDicomObjectsByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                                    bool fuzzy, unsigned int limit, unsigned int offset);
    // Fills a vector of raw pointers.
    static bool findDicomObjectsByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                                       QVector<DicomObject*>& objects);
    // Same inputs as the line above, but fills a QHash of shared pointers keyed by QString.
    static bool findDicomObjectsByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                                       QHash<QString, QSharedPointer<DicomObject>>& objects);
    static bool getDicomObject(const QString& sopInstanceUid, DicomObject*& object);
    // Three QString parameters in a row: object UID, then series UID, then study UID.
    static bool getDicomObjectWithFullPath(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                           const QString& seriesUid, const QString& studyUid);
    static bool getDicomObjectID(const QString& sopInstanceUid, int& id);
    static bool getDicomObjectPathsByStorage(int storageId, QStringList& paths);
    static bool getDicomObjectPathsByStudy(const QString& studyUid, QStringList& paths);
    // Const record, so the insert only reads it.
    static bool insertObject(const DicomObject& object);
    // Const record, so the update only reads it.
    static bool updateObject(const DicomObject& object);
    static bool removeDicomObject(const QString& sopInstanceUid);
    static bool removeDicomObjectsByStorage(int storageId);

    // Storage devices and paths awaiting removal.
    static bool getStorageDevices(QVector<DicomStorageDevice*>& devices);
    // Same output type as getStorageDevices.
    static bool getEnabledStorageDevices(QVector<DicomStorageDevice*>& devices);
    static bool getStorageDevice(int id, QSharedPointer<DicomStorageDevice>& device);
    // id is an out reference written by the insert.
    static bool insertDicomStorageDevice(const DicomStorageDevice& device, int& id);
    static bool updateDicomStorageDevice(const DicomStorageDevice& device);
    static bool removeDicomStorageDevice(const DicomStorageDevice& device);
    // Free space is passed as a plain int.
    static bool updateDeviceFreeSpace(int id, int freeSpace);
    static bool getAllUnremovedPaths(QHash<int, QString>& paths);
    // Takes the same int key type as the paths hash above.
    static bool removeUnremovedPath(int id);

    // Modality worklist.
    static bool findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, int* total,
                        int limit, int offset, const QString& sortName, bool ascending);
    // Same parameters as findMwl.
    static bool findMwlWithScheduledProcedures(const DicomValuesHolder& keys,
                                               QVector<ScheduledProceduresWorklist>& result, int* total, int limit,
                                               int offset, const QString& sortName, bool ascending);
    static bool insertScheduledProceduresWorklist(ScheduledProceduresWorklist& entry);
    // existingId is an out reference; compareStudyUid goes through unchanged.
    static bool findEqualScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool compareStudyUid,
                                                     int& existingId);
    static bool removeScheduledProceduresWorklist(const QString& studyUid);
    // The exists flag is separate from the returned bool.
    static bool isScheduledProceduresWorklistExists(const QString& studyUid, bool& exists);
    static bool findScheduledStep(int stepId, ScheduledProcedureStep& step);
    static bool findScheduledSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps);
    static bool isScheduledStepExists(const QString& studyUid, int stepId, bool& exists);
    static bool getCountOfScheduledSteps(const QString& studyUid, int& count);
    static bool selectScheduledStepStatus(const QString& studyUid, int stepId, QString& status);
    // Overload on the first argument: an int step id here, an accession number string on the next
    // line.
    static bool updateScheduledStepStatus(int stepId, const QString& status);
    static bool updateScheduledStepStatus(const QString& accessionNumber, const QString& status);
    static bool removeScheduledStep(int stepId);
    static bool deleteCompletedMwls();

    // Performed procedure steps.
    static bool getMpps(const QString& sopInstanceUid, QSharedPointer<Mpps>& mpps);
    // Takes an int id and fills accessionNumber.
    static bool getAccessionNumberByScheduledProceduresWorklistID(int requestedProcedureId, QString& accessionNumber);
    static bool insertMpps(const QSharedPointer<Mpps>& mpps);
    // Keyed by step id, whereas getMpps is keyed by SOP instance UID.
    static bool removeMpps(int scheduledProcedureStepId);

    // Unified procedure steps.
    static bool insertUnifiedProcedure(UnifiedProceduresWorklist& entry);
    // entry is non-const, so the update may change it.
    static bool updateUnifiedProcedure(const QString& instanceUid, UnifiedProceduresWorklist& entry);
    static bool findUwl(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results, int* total,
                        int limit, int offset, const QString& sortName, bool ascending);
    // Unlike findUwl, this takes fuzzy and unsigned paging and no sort arguments.
    static bool findUwlWithUnifiedSteps(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results,
                                        int* total, bool fuzzy, unsigned int limit, unsigned int offset);
    // Overloads by int id and by instance UID string.
    static bool findUnifiedStep(int id, UnifiedProcedureStep& step);
    static bool findUnifiedStep(const QString& instanceUid, UnifiedProcedureStep& step);
    static bool isUnifiedStepExists(const QString& instanceUid, bool& exists);
    static bool selectUnifiedStepStatus(const QString& instanceUid, QString& status);
    // updated is reported apart from the returned bool.
    static bool updateUnifiedStepStatus(const QString& instanceUid, const QString& status, bool& updated);
    // claimed and owned on these two lines are out flags apart from the returned bool.
    static bool setupTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& claimed);
    static bool checkTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& owned);
    // Four QString code fields in a fixed order that the call must match.
    static bool updateUnifiedStepCodeSequence(const QString& instanceUid, const QString& codeValue,
                                              const QString& codingSchemeDesignator,
                                              const QString& codingSchemeVersion, const QString& codeMeaning);
    static bool deleteCompletedUwls();

    // AE titles and the maintenance schedule.
    static bool getAETitles(QVector<QSharedPointer<AETitle>>& titles, AETitleType type);
    // id is an out reference filled by the insert.
    static bool insertAETitle(const AETitle& title, int& id);
    static bool updateAETitle(const AETitle& title);
    static bool removeAETitle(const AETitle& title);
    static bool getScheduleItem(int id, QSharedPointer<ScheduleItem>& item);
    static bool insertScheduleItem(const ScheduleItem& item, int& id);
    static bool updateScheduleItem(const ScheduleItem& item);
    static bool removeScheduleItem(const ScheduleItem& item);

    // Events and subscriptions.
    static bool addEvent(const QSharedPointer<EventData>& event, bool readBackId, bool stampNow);
    static bool getEvent(qint64 id, QSharedPointer<EventData>& event);
    // Filter object, a total pointer and int paging.
    static bool findEvents(QVector<QSharedPointer<EventData>>& events, const FindCondition& condition, int* total,
                           int limit, int offset);
    static bool getPendingEvents(QVector<QSharedPointer<EventData>>& events);
    // The delivery time is supplied by the caller.
    static bool setEventCompleted(qint64 id, const QDateTime& deliveryTime);
    static bool setEventFailed(qint64 id);
    static bool resetFailedEvents();
    static bool resetEventStatus(qint64 id);
    static bool removeEvent(qint64 id);
    static bool removeOutdatedEvents();
    // A QMultiMap allows several addresses per EventType.
    static bool getSubscriptions(QMultiMap<EventType, QString>& subscriptions);
    static bool addSubscription(EventType type, const QString& address);
    static bool deleteSubscriptions(EventType type, const QString& address);
    // New pair first, old pair second, with identical types in both.
    static bool updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                    const QString& oldAddress);
};
