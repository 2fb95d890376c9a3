/*
 * Forwards each facade call to one static data-access function, passing the arguments through in
 * the same order and returning its bool unchanged. The calls are grouped by record kind: studies,
 * series, instances, storage devices and pending paths, modality worklist, performed steps,
 * unified steps, AE titles and schedule items, and events and subscriptions. Some forwards append
 * an explicit null connection from ownConnection(). The others pass no connection argument at all.
 * No function here keeps state between calls or touches the arguments itself.
 */
#include "database/DAOFacade.h"

#include "core/SqlConnection.h"
#include "database/admin/AETitleDAO.h"
#include "database/archive/DicomObjectsDAO.h"
#include "database/archive/DicomStorageDevicesDAO.h"
#include "database/archive/SeriesDAO.h"
#include "database/archive/StudyDAO.h"
#include "database/archive/UnremovedPathsDAO.h"
#include "database/admin/ScheduleItemDAO.h"
#include "database/events/EventDAO.h"
#include "database/events/SubscriptionDAO.h"
#include "database/worklist/MWLDAO.h"
#include "database/worklist/MppsDAO.h"
#include "database/worklist/UWLDAO.h"

namespace {
// A null connection tells the data-access function to take and release one
// of its own for the call.
QSharedPointer<SqlConnection> ownConnection()
{
    // A default-constructed QSharedPointer, so isNull() is true and no SqlConnection object is
    // created here; each call returns a fresh empty pointer.
    return {};
}
} // namespace

// orderBy, ascending and askedAt go through unchanged; callers that omit askedAt get the header's
// default of 0, which is forwarded as is.
bool DAOFacade::findDicomStudies(const DicomValuesHolder& keys, QVector<Study*>& studies, int* total, int limit,
                                 int offset, const QString& orderBy, bool ascending, qint64 askedAt)
{
    return StudyDAO::find(keys, studies, total, limit, offset, orderBy, ascending, askedAt);
}

// Takes a fuzzy flag with unsigned limit and offset; unlike findDicomStudies it passes no total
// pointer and no ordering.
bool DAOFacade::findDicomStudiesByVariousParams(const DicomValuesHolder& keys, QVector<Study*>& studies, bool fuzzy,
                                                unsigned int limit, unsigned int offset)
{
    return StudyDAO::findByVariousParams(keys, studies, fuzzy, limit, offset);
}

// The caller's Study pointer is filled through the reference; the returned bool is StudyDAO::get's
// own result.
bool DAOFacade::getDicomStudy(const QString& studyUid, Study*& study)
{
    return StudyDAO::get(studyUid, study);
}

// Same study-UID lookup as getDicomStudy, routed to StudyDAO::getWithoutCounts instead.
bool DAOFacade::getDicomStudyWithoutCounts(const QString& studyUid, Study*& study)
{
    return StudyDAO::getWithoutCounts(studyUid, study);
}

// Goes from a series UID to an integer study id, written into studyId by StudyDAO.
bool DAOFacade::getStudyIdForSeries(const QString& seriesUid, int& studyId)
{
    return StudyDAO::getStudyIdForSeries(seriesUid, studyId);
}

// Uses the same key holder type as findDicomStudies but takes no paging, ordering or askedAt
// arguments.
bool DAOFacade::getCountOfStudies(const DicomValuesHolder& keys, int& count)
{
    return StudyDAO::getCountOfStudies(keys, count);
}

// Resolves a study UID to its integer id through StudyDAO::getId.
bool DAOFacade::getDicomStudyID(const QString& studyUid, int& id)
{
    return StudyDAO::getId(studyUid, id);
}

// The study is passed by non-const reference, so StudyDAO::insert can change the caller's record;
// the null connection is appended last.
bool DAOFacade::insertStudy(Study& study)
{
    return StudyDAO::insert(study, ownConnection());
}

// Takes no arguments; which rows are affected is decided entirely inside
// StudyDAO::cleanSeriesAndStudies.
bool DAOFacade::cleanSeriesAndStudies()
{
    return StudyDAO::cleanSeriesAndStudies();
}

// Unpaged series search: only the keys and the output vector are forwarded.
bool DAOFacade::findDicomSeries(const DicomValuesHolder& keys, QVector<Series*>& series)
{
    return SeriesDAO::find(keys, series);
}

// Paged variant with fuzzy matching and unsigned limit and offset, mirroring the study version
// above.
bool DAOFacade::findDicomSeriesByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& series, bool fuzzy,
                                               unsigned int limit, unsigned int offset)
{
    return SeriesDAO::findByVariousParams(keys, series, fuzzy, limit, offset);
}

// Same arguments as findDicomSeriesByVariousParams, sent to
// SeriesDAO::findFullEntityByVariousParams instead.
bool DAOFacade::findFullDicomSeriesByVariousParams(const DicomValuesHolder& keys, QVector<Series*>& series,
                                                   bool fuzzy, unsigned int limit, unsigned int offset)
{
    return SeriesDAO::findFullEntityByVariousParams(keys, series, fuzzy, limit, offset);
}

// Fills the caller's Series pointer by reference from a series UID.
bool DAOFacade::getDicomSeries(const QString& seriesUid, Series*& series)
{
    return SeriesDAO::get(seriesUid, series);
}

// Same lookup shape as getDicomSeries, but routed to SeriesDAO::getWithStatus.
bool DAOFacade::getDicomSeriesWithStatus(const QString& seriesUid, Series*& series)
{
    return SeriesDAO::getWithStatus(seriesUid, series);
}

// Resolves a series UID to its integer id.
bool DAOFacade::getDicomSeriesID(const QString& seriesUid, int& id)
{
    return SeriesDAO::getId(seriesUid, id);
}

// Non-const series with a null connection appended, the same pattern as insertStudy.
bool DAOFacade::insertSeries(Series& series)
{
    return SeriesDAO::insert(series, ownConnection());
}

// First of two overloads: this one removes by series UID string.
bool DAOFacade::removeSeries(const QString& seriesUid)
{
    return SeriesDAO::remove(seriesUid);
}

// Second overload: removes by integer series id; an int argument selects this one.
bool DAOFacade::removeSeries(int seriesId)
{
    return SeriesDAO::remove(seriesId);
}

// Takes no arguments; the set of series rows reset is chosen inside
// SeriesDAO::resetCompressedFlag.
bool DAOFacade::resetCompressedFlag()
{
    return SeriesDAO::resetCompressedFlag();
}

// The facade name differs from the target: this forwards to SeriesDAO::resetUploadedFlag.
bool DAOFacade::resetUploadedToRegionalFlag()
{
    return SeriesDAO::resetUploadedFlag();
}

// Unlike the two flag resets above, this one is scoped to one series id and passes
// ownConnection().
bool DAOFacade::resetSeriesStatuses(int seriesId)
{
    return SeriesDAO::resetSeriesStatuses(seriesId, ownConnection());
}

// Unpaged instance search with only keys and the output vector.
bool DAOFacade::findDicomObjects(const DicomValuesHolder& keys, QVector<DicomObject*>& objects)
{
    return DicomObjectsDAO::find(keys, objects);
}

// Paged instance search with fuzzy flag and unsigned limit and offset, like the series version.
bool DAOFacade::findDicomObjectsByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                                bool fuzzy, unsigned int limit, unsigned int offset)
{
    return DicomObjectsDAO::findByVariousParams(keys, objects, fuzzy, limit, offset);
}

// Same arguments as the previous search, routed to DicomObjectsDAO::findFullEntityByVariousParams.
bool DAOFacade::findFullDicomObjectsByVariousParams(const DicomValuesHolder& keys, QVector<DicomObject*>& objects,
                                                    bool fuzzy, unsigned int limit, unsigned int offset)
{
    return DicomObjectsDAO::findFullEntityByVariousParams(keys, objects, fuzzy, limit, offset);
}

// Overload that fills a vector of raw DicomObject pointers.
bool DAOFacade::findDicomObjectsByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                                       QVector<DicomObject*>& objects)
{
    return DicomObjectsDAO::findByUIDs(level, uids, objects);
}

// Overload with the same level and uids that fills a QHash of shared pointers keyed by QString
// instead.
bool DAOFacade::findDicomObjectsByUIDs(QueryRetrieveLevels level, const QStringList& uids,
                                       QHash<QString, QSharedPointer<DicomObject>>& objects)
{
    return DicomObjectsDAO::findByUIDs(level, uids, objects);
}

// Fills the caller's raw DicomObject pointer from a SOP instance UID.
bool DAOFacade::getDicomObject(const QString& sopInstanceUid, DicomObject*& object)
{
    return DicomObjectsDAO::get(sopInstanceUid, object);
}

// The series and study UIDs come after the object argument, the order getWithFullPathByUID takes;
// all three identifiers are QString, so a swapped pair would still compile.
bool DAOFacade::getDicomObjectWithFullPath(const QString& sopInstanceUid, QSharedPointer<DicomObject>& object,
                                           const QString& seriesUid, const QString& studyUid)
{
    return DicomObjectsDAO::getWithFullPathByUID(sopInstanceUid, object, seriesUid, studyUid);
}

// Resolves a SOP instance UID to its integer id.
bool DAOFacade::getDicomObjectID(const QString& sopInstanceUid, int& id)
{
    return DicomObjectsDAO::getId(sopInstanceUid, id);
}

// Collects file paths for one storage id into the caller's list.
bool DAOFacade::getDicomObjectPathsByStorage(int storageId, QStringList& paths)
{
    return DicomObjectsDAO::getObjectPathsByStorage(storageId, paths);
}

// Same path collection, but selected by study UID through getObjectPathsByStudy.
bool DAOFacade::getDicomObjectPathsByStudy(const QString& studyUid, QStringList& paths)
{
    return DicomObjectsDAO::getObjectPathsByStudy(studyUid, paths);
}

// The object is a const reference, so the insert only reads it; the null connection is appended.
bool DAOFacade::insertObject(const DicomObject& object)
{
    return DicomObjectsDAO::insert(object, ownConnection());
}

// Facade updateObject maps to DicomObjectsDAO::updateObject with a null connection, the same shape
// as insertObject.
bool DAOFacade::updateObject(const DicomObject& object)
{
    return DicomObjectsDAO::updateObject(object, ownConnection());
}

// Removes one instance by SOP instance UID, with no connection argument.
bool DAOFacade::removeDicomObject(const QString& sopInstanceUid)
{
    return DicomObjectsDAO::removeObject(sopInstanceUid);
}

// Removes every instance tied to one storage id through removeObjectsByStorage.
bool DAOFacade::removeDicomObjectsByStorage(int storageId)
{
    return DicomObjectsDAO::removeObjectsByStorage(storageId);
}

// Returns all devices as raw pointers; the enabled-only variant follows.
bool DAOFacade::getStorageDevices(QVector<DicomStorageDevice*>& devices)
{
    return DicomStorageDevicesDAO::getAll(devices);
}

// Same output type as getStorageDevices, routed to getEnabledDevices.
bool DAOFacade::getEnabledStorageDevices(QVector<DicomStorageDevice*>& devices)
{
    return DicomStorageDevicesDAO::getEnabledDevices(devices);
}

// One device by id, handed back through a QSharedPointer rather than a raw pointer.
bool DAOFacade::getStorageDevice(int id, QSharedPointer<DicomStorageDevice>& device)
{
    return DicomStorageDevicesDAO::get(id, device);
}

// id is an out reference that DicomStorageDevicesDAO::insert fills.
bool DAOFacade::insertDicomStorageDevice(const DicomStorageDevice& device, int& id)
{
    return DicomStorageDevicesDAO::insert(device, id);
}

// The update takes the whole device record rather than an id.
bool DAOFacade::updateDicomStorageDevice(const DicomStorageDevice& device)
{
    return DicomStorageDevicesDAO::update(device);
}

// Removal also takes the whole record, not an id.
bool DAOFacade::removeDicomStorageDevice(const DicomStorageDevice& device)
{
    return DicomStorageDevicesDAO::remove(device);
}

// The facade name differs from the target: this forwards to updateFreeSize with the device id and
// an int free-space value.
bool DAOFacade::updateDeviceFreeSpace(int id, int freeSpace)
{
    return DicomStorageDevicesDAO::updateFreeSize(id, freeSpace);
}

// Paths come back in a QHash keyed by int; removeUnremovedPath below also takes an int id.
bool DAOFacade::getAllUnremovedPaths(QHash<int, QString>& paths)
{
    return UnremovedPathsDAO::getAll(paths);
}

// Removes one pending path entry by its int id.
bool DAOFacade::removeUnremovedPath(int id)
{
    return UnremovedPathsDAO::remove(id);
}

// sortName and ascending keep their positions; the null connection is added as the last argument.
bool DAOFacade::findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, int* total,
                        int limit, int offset, const QString& sortName, bool ascending)
{
    return MWLDAO::findMwl(keys, result, total, limit, offset, sortName, ascending, ownConnection());
}

// The facade name says ScheduledProcedures but the target is findMwlWithScheduledSteps; otherwise
// the arguments match findMwl.
bool DAOFacade::findMwlWithScheduledProcedures(const DicomValuesHolder& keys,
                                               QVector<ScheduledProceduresWorklist>& result, int* total, int limit,
                                               int offset, const QString& sortName, bool ascending)
{
    return MWLDAO::findMwlWithScheduledSteps(keys, result, total, limit, offset, sortName, ascending, ownConnection());
}

// Non-const entry, so MWLDAO can change the caller's record during the insert.
bool DAOFacade::insertScheduledProceduresWorklist(ScheduledProceduresWorklist& entry)
{
    return MWLDAO::insertScheduledProceduresWorklist(entry, ownConnection());
}

// compareStudyUid and the existingId out reference pass straight through, followed by a null
// connection.
bool DAOFacade::findEqualScheduledProceduresWorklist(const ScheduledProceduresWorklist& entry, bool compareStudyUid,
                                                     int& existingId)
{
    return MWLDAO::findEqualScheduledProceduresWorklist(entry, compareStudyUid, existingId, ownConnection());
}

// Removal by study UID, with no connection argument.
bool DAOFacade::removeScheduledProceduresWorklist(const QString& studyUid)
{
    return MWLDAO::removeScheduledProceduresWorklist(studyUid);
}

// exists is an out flag apart from the returned bool, so a caller must check the return before
// trusting exists.
bool DAOFacade::isScheduledProceduresWorklistExists(const QString& studyUid, bool& exists)
{
    return MWLDAO::isScheduledProceduresWorklistExists(studyUid, exists);
}

// Fills one step by its int id, with a null connection appended.
bool DAOFacade::findScheduledStep(int stepId, ScheduledProcedureStep& step)
{
    return MWLDAO::findScheduledStep(stepId, step, ownConnection());
}

// Fills all steps for one study UID into the caller's vector.
bool DAOFacade::findScheduledSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps)
{
    return MWLDAO::findScheduledSteps(studyUid, steps, ownConnection());
}

// Existence check by study UID and step id; exists is separate from the returned bool.
bool DAOFacade::isScheduledStepExists(const QString& studyUid, int stepId, bool& exists)
{
    return MWLDAO::isScheduledStepExists(studyUid, stepId, exists);
}

// Count by study UID, passed with no connection argument.
bool DAOFacade::getCountOfScheduledSteps(const QString& studyUid, int& count)
{
    return MWLDAO::getCountOfScheduledSteps(studyUid, count);
}

// This status read passes ownConnection(), while the existence and count checks above do not.
bool DAOFacade::selectScheduledStepStatus(const QString& studyUid, int stepId, QString& status)
{
    return MWLDAO::selectScheduledStepStatus(studyUid, stepId, status, ownConnection());
}

// Overload keyed by int step id, forwarding a null connection.
bool DAOFacade::updateScheduledStepStatus(int stepId, const QString& status)
{
    return MWLDAO::updateScheduledStepStatus(stepId, status, ownConnection());
}

// Overload keyed by an accession number string, forwarding no connection argument.
bool DAOFacade::updateScheduledStepStatus(const QString& accessionNumber, const QString& status)
{
    return MWLDAO::updateScheduledStepStatus(accessionNumber, status);
}

// Removes one step by int id.
bool DAOFacade::removeScheduledStep(int stepId)
{
    return MWLDAO::removeScheduledStep(stepId);
}

// The facade name differs from the target: MWLDAO::deleteCompleted; the unified worklist has its
// own deleteCompleted below.
bool DAOFacade::deleteCompletedMwls()
{
    return MWLDAO::deleteCompleted();
}

// The MPPS record is returned through a QSharedPointer, looked up by SOP instance UID.
bool DAOFacade::getMpps(const QString& sopInstanceUid, QSharedPointer<Mpps>& mpps)
{
    return MppsDAO::get(sopInstanceUid, mpps, ownConnection());
}

// Takes an int id and fills accessionNumber, with a null connection appended.
bool DAOFacade::getAccessionNumberByScheduledProceduresWorklistID(int requestedProcedureId, QString& accessionNumber)
{
    return MppsDAO::getAccessionNumberByScheduledProceduresWorklistID(requestedProcedureId, accessionNumber,
                                                                      ownConnection());
}

// The shared pointer is passed by const reference, so MppsDAO::insert gets the same object the
// caller holds.
bool DAOFacade::insertMpps(const QSharedPointer<Mpps>& mpps)
{
    return MppsDAO::insert(mpps, ownConnection());
}

// Removal is keyed by scheduled procedure step id, not by the SOP instance UID that getMpps uses.
bool DAOFacade::removeMpps(int scheduledProcedureStepId)
{
    return MppsDAO::remove(scheduledProcedureStepId);
}

// Non-const entry with no connection argument, unlike the modality worklist insert.
bool DAOFacade::insertUnifiedProcedure(UnifiedProceduresWorklist& entry)
{
    return UWLDAO::insertProcedure(entry);
}

// The instance UID selects the row; entry is non-const, so UWLDAO can change it.
bool DAOFacade::updateUnifiedProcedure(const QString& instanceUid, UnifiedProceduresWorklist& entry)
{
    return UWLDAO::updateProcedure(instanceUid, entry);
}

// Sorted, paged search with int limit and offset, like findMwl but with no connection argument.
bool DAOFacade::findUwl(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results, int* total,
                        int limit, int offset, const QString& sortName, bool ascending)
{
    return UWLDAO::findUwl(keys, results, total, limit, offset, sortName, ascending);
}

// This variant takes fuzzy with unsigned limit and offset and no sort name or direction, unlike
// findUwl.
bool DAOFacade::findUwlWithUnifiedSteps(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results,
                                        int* total, bool fuzzy, unsigned int limit, unsigned int offset)
{
    return UWLDAO::findUwlWithUnifiedSteps(keys, results, total, fuzzy, limit, offset);
}

// Overload by int id.
bool DAOFacade::findUnifiedStep(int id, UnifiedProcedureStep& step)
{
    return UWLDAO::findUnifiedStep(id, step);
}

// Overload by instance UID string.
bool DAOFacade::findUnifiedStep(const QString& instanceUid, UnifiedProcedureStep& step)
{
    return UWLDAO::findUnifiedStep(instanceUid, step);
}

// exists is an out flag apart from the returned bool.
bool DAOFacade::isUnifiedStepExists(const QString& instanceUid, bool& exists)
{
    return UWLDAO::isUnifiedStepExists(instanceUid, exists);
}

// Reads the status string of one step by instance UID.
bool DAOFacade::selectUnifiedStepStatus(const QString& instanceUid, QString& status)
{
    return UWLDAO::selectUnifiedStepStatus(instanceUid, status);
}

// updated is an out flag apart from the returned bool, so a successful call can still report no
// update.
bool DAOFacade::updateUnifiedStepStatus(const QString& instanceUid, const QString& status, bool& updated)
{
    return UWLDAO::updateUnifiedStepStatus(instanceUid, status, updated);
}

// claimed is filled by UWLDAO::setupTransactionUid, separate from the returned bool.
bool DAOFacade::setupTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& claimed)
{
    return UWLDAO::setupTransactionUid(instanceUid, transactionUid, claimed);
}

// owned is filled by UWLDAO::checkTransactionUid, separate from the returned bool.
bool DAOFacade::checkTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& owned)
{
    return UWLDAO::checkTransactionUid(instanceUid, transactionUid, owned);
}

// The four code fields go through in declaration order; all are QString, so an order mix-up would
// still compile.
bool DAOFacade::updateUnifiedStepCodeSequence(const QString& instanceUid, const QString& codeValue,
                                              const QString& codingSchemeDesignator,
                                              const QString& codingSchemeVersion, const QString& codeMeaning)
{
    return UWLDAO::updateUnifiedStepCodeSequence(instanceUid, codeValue, codingSchemeDesignator, codingSchemeVersion,
                                                 codeMeaning);
}

// The facade name differs from the target: UWLDAO::deleteCompleted.
bool DAOFacade::deleteCompletedUwls()
{
    return UWLDAO::deleteCompleted();
}

// Titles come back as shared pointers, filtered by the given AETitleType.
bool DAOFacade::getAETitles(QVector<QSharedPointer<AETitle>>& titles, AETitleType type)
{
    return AETitleDAO::getAETitles(titles, type);
}

// id is an out reference filled by AETitleDAO::insertAETitle.
bool DAOFacade::insertAETitle(const AETitle& title, int& id)
{
    return AETitleDAO::insertAETitle(title, id);
}

// The update takes the whole title record.
bool DAOFacade::updateAETitle(const AETitle& title)
{
    return AETitleDAO::updateAETitle(title);
}

// Removal takes the whole title record, not an id.
bool DAOFacade::removeAETitle(const AETitle& title)
{
    return AETitleDAO::removeAETitle(title);
}

// One schedule item by id, returned through a QSharedPointer.
bool DAOFacade::getScheduleItem(int id, QSharedPointer<ScheduleItem>& item)
{
    return ScheduleItemDAO::getScheduleItem(id, item);
}

// id is an out reference filled by ScheduleItemDAO::insertScheduleItem.
bool DAOFacade::insertScheduleItem(const ScheduleItem& item, int& id)
{
    return ScheduleItemDAO::insertScheduleItem(item, id);
}

// The update takes the whole item record.
bool DAOFacade::updateScheduleItem(const ScheduleItem& item)
{
    return ScheduleItemDAO::updateScheduleItem(item);
}

// Removal takes the whole item record.
bool DAOFacade::removeScheduleItem(const ScheduleItem& item)
{
    return ScheduleItemDAO::removeScheduleItem(item);
}

// readBackId and stampNow go through as is; the event is a shared pointer to a non-const
// EventData, so the DAO can set fields on the caller's object.
bool DAOFacade::addEvent(const QSharedPointer<EventData>& event, bool readBackId, bool stampNow)
{
    return EventDAO::addEvent(event, readBackId, stampNow);
}

// Events use qint64 ids, unlike the int ids of the other record kinds here.
bool DAOFacade::getEvent(qint64 id, QSharedPointer<EventData>& event)
{
    return EventDAO::getEvent(id, event);
}

// A FindCondition object plus a total pointer and int limit and offset.
bool DAOFacade::findEvents(QVector<QSharedPointer<EventData>>& events, const FindCondition& condition, int* total,
                           int limit, int offset)
{
    return EventDAO::findEvents(events, condition, total, limit, offset);
}

// Takes no filter; EventDAO::getPendingEvents alone decides which events count as pending.
bool DAOFacade::getPendingEvents(QVector<QSharedPointer<EventData>>& events)
{
    return EventDAO::getPendingEvents(events);
}

// The delivery time comes from the caller; nothing here reads the clock.
bool DAOFacade::setEventCompleted(qint64 id, const QDateTime& deliveryTime)
{
    return EventDAO::setCompleted(id, deliveryTime);
}

// Marks one event by qint64 id through EventDAO::setFailed.
bool DAOFacade::setEventFailed(qint64 id)
{
    return EventDAO::setFailed(id);
}

// Takes no arguments and forwards to EventDAO::resetFailed.
bool DAOFacade::resetFailedEvents()
{
    return EventDAO::resetFailed();
}

// Per-event reset by id, unlike resetFailedEvents which takes no id.
bool DAOFacade::resetEventStatus(qint64 id)
{
    return EventDAO::resetStatus(id);
}

// Removes one event by qint64 id.
bool DAOFacade::removeEvent(qint64 id)
{
    return EventDAO::remove(id);
}

// Takes no arguments; the age limit is applied inside EventDAO::removeOutdated.
bool DAOFacade::removeOutdatedEvents()
{
    return EventDAO::removeOutdated();
}

// Subscriptions come back in a QMultiMap, so one EventType can map to several address strings.
bool DAOFacade::getSubscriptions(QMultiMap<EventType, QString>& subscriptions)
{
    return SubscriptionDAO::getSubscriptions(subscriptions);
}

// Adds one type and address pair.
bool DAOFacade::addSubscription(EventType type, const QString& address)
{
    return SubscriptionDAO::addSubscription(type, address);
}

// Forwards the same type and address pair shape to SubscriptionDAO::deleteSubscriptions.
bool DAOFacade::deleteSubscriptions(EventType type, const QString& address)
{
    return SubscriptionDAO::deleteSubscriptions(type, address);
}

// The new pair comes first and the old pair second; both pairs have the same types, so swapped
// arguments would compile unnoticed.
bool DAOFacade::updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                    const QString& oldAddress)
{
    return SubscriptionDAO::updateSubscriptions(newType, newAddress, oldType, oldAddress);
}
