#include "database/DAOFacade.h"

#include "core/SqlConnection.h"
#include "database/admin/AETitleDAO.h"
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
    return {};
}
} // namespace

bool DAOFacade::findMwl(const DicomValuesHolder& keys, QVector<ScheduledProceduresWorklist>& result, int* total,
                        int limit, int offset, const QString& sortName, bool ascending)
{
    return MWLDAO::findMwl(keys, result, total, limit, offset, sortName, ascending, ownConnection());
}

bool DAOFacade::findMwlWithScheduledProcedures(const DicomValuesHolder& keys,
                                               QVector<ScheduledProceduresWorklist>& result, int* total, int limit,
                                               int offset, const QString& sortName, bool ascending)
{
    return MWLDAO::findMwlWithScheduledSteps(keys, result, total, limit, offset, sortName, ascending, ownConnection());
}

bool DAOFacade::insertScheduledProceduresWorklist(ScheduledProceduresWorklist& entry)
{
    return MWLDAO::insertScheduledProceduresWorklist(entry, ownConnection());
}

bool DAOFacade::removeScheduledProceduresWorklist(const QString& studyUid)
{
    return MWLDAO::removeScheduledProceduresWorklist(studyUid);
}

bool DAOFacade::isScheduledProceduresWorklistExists(const QString& studyUid, bool& exists)
{
    return MWLDAO::isScheduledProceduresWorklistExists(studyUid, exists);
}

bool DAOFacade::findScheduledStep(int stepId, ScheduledProcedureStep& step)
{
    return MWLDAO::findScheduledStep(stepId, step, ownConnection());
}

bool DAOFacade::findScheduledSteps(const QString& studyUid, QVector<ScheduledProcedureStep>& steps)
{
    return MWLDAO::findScheduledSteps(studyUid, steps, ownConnection());
}

bool DAOFacade::isScheduledStepExists(const QString& studyUid, int stepId, bool& exists)
{
    return MWLDAO::isScheduledStepExists(studyUid, stepId, exists);
}

bool DAOFacade::getCountOfScheduledSteps(const QString& studyUid, int& count)
{
    return MWLDAO::getCountOfScheduledSteps(studyUid, count);
}

bool DAOFacade::selectScheduledStepStatus(const QString& studyUid, int stepId, QString& status)
{
    return MWLDAO::selectScheduledStepStatus(studyUid, stepId, status, ownConnection());
}

bool DAOFacade::updateScheduledStepStatus(int stepId, const QString& status)
{
    return MWLDAO::updateScheduledStepStatus(stepId, status, ownConnection());
}

bool DAOFacade::updateScheduledStepStatus(const QString& accessionNumber, const QString& status)
{
    return MWLDAO::updateScheduledStepStatus(accessionNumber, status);
}

bool DAOFacade::removeScheduledStep(int stepId)
{
    return MWLDAO::removeScheduledStep(stepId);
}

bool DAOFacade::deleteCompletedMwls()
{
    return MWLDAO::deleteCompleted();
}

bool DAOFacade::getMpps(const QString& sopInstanceUid, QSharedPointer<Mpps>& mpps)
{
    return MppsDAO::get(sopInstanceUid, mpps, ownConnection());
}

bool DAOFacade::getAccessionNumberByScheduledProceduresWorklistID(int requestedProcedureId, QString& accessionNumber)
{
    return MppsDAO::getAccessionNumberByScheduledProceduresWorklistID(requestedProcedureId, accessionNumber,
                                                                      ownConnection());
}

bool DAOFacade::insertMpps(const QSharedPointer<Mpps>& mpps)
{
    return MppsDAO::insert(mpps, ownConnection());
}

bool DAOFacade::removeMpps(int scheduledProcedureStepId)
{
    return MppsDAO::remove(scheduledProcedureStepId);
}

bool DAOFacade::insertUnifiedProcedure(UnifiedProceduresWorklist& entry)
{
    return UWLDAO::insertProcedure(entry);
}

bool DAOFacade::updateUnifiedProcedure(const QString& instanceUid, UnifiedProceduresWorklist& entry)
{
    return UWLDAO::updateProcedure(instanceUid, entry);
}

bool DAOFacade::findUwl(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results, int* total,
                        int limit, int offset, const QString& sortName, bool ascending)
{
    return UWLDAO::findUwl(keys, results, total, limit, offset, sortName, ascending);
}

bool DAOFacade::findUwlWithUnifiedSteps(const DicomValuesHolder& keys, QVector<UnifiedProceduresWorklist>& results,
                                        int* total, bool fuzzy, unsigned int limit, unsigned int offset)
{
    return UWLDAO::findUwlWithUnifiedSteps(keys, results, total, fuzzy, limit, offset);
}

bool DAOFacade::findUnifiedStep(int id, UnifiedProcedureStep& step)
{
    return UWLDAO::findUnifiedStep(id, step);
}

bool DAOFacade::findUnifiedStep(const QString& instanceUid, UnifiedProcedureStep& step)
{
    return UWLDAO::findUnifiedStep(instanceUid, step);
}

bool DAOFacade::isUnifiedStepExists(const QString& instanceUid, bool& exists)
{
    return UWLDAO::isUnifiedStepExists(instanceUid, exists);
}

bool DAOFacade::selectUnifiedStepStatus(const QString& instanceUid, QString& status)
{
    return UWLDAO::selectUnifiedStepStatus(instanceUid, status);
}

bool DAOFacade::updateUnifiedStepStatus(const QString& instanceUid, const QString& status, bool& updated)
{
    return UWLDAO::updateUnifiedStepStatus(instanceUid, status, updated);
}

bool DAOFacade::setupTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& claimed)
{
    return UWLDAO::setupTransactionUid(instanceUid, transactionUid, claimed);
}

bool DAOFacade::checkTransactionUid(const QString& instanceUid, const QString& transactionUid, bool& owned)
{
    return UWLDAO::checkTransactionUid(instanceUid, transactionUid, owned);
}

bool DAOFacade::updateUnifiedStepCodeSequence(const QString& instanceUid, const QString& codeValue,
                                              const QString& codingSchemeDesignator,
                                              const QString& codingSchemeVersion, const QString& codeMeaning)
{
    return UWLDAO::updateUnifiedStepCodeSequence(instanceUid, codeValue, codingSchemeDesignator, codingSchemeVersion,
                                                 codeMeaning);
}

bool DAOFacade::deleteCompletedUwls()
{
    return UWLDAO::deleteCompleted();
}

bool DAOFacade::getAETitles(QVector<QSharedPointer<AETitle>>& titles, AETitleType type)
{
    return AETitleDAO::getAETitles(titles, type);
}

bool DAOFacade::insertAETitle(const AETitle& title, int& id)
{
    return AETitleDAO::insertAETitle(title, id);
}

bool DAOFacade::updateAETitle(const AETitle& title)
{
    return AETitleDAO::updateAETitle(title);
}

bool DAOFacade::removeAETitle(const AETitle& title)
{
    return AETitleDAO::removeAETitle(title);
}

bool DAOFacade::getScheduleItem(int id, QSharedPointer<ScheduleItem>& item)
{
    return ScheduleItemDAO::getScheduleItem(id, item);
}

bool DAOFacade::insertScheduleItem(const ScheduleItem& item, int& id)
{
    return ScheduleItemDAO::insertScheduleItem(item, id);
}

bool DAOFacade::updateScheduleItem(const ScheduleItem& item)
{
    return ScheduleItemDAO::updateScheduleItem(item);
}

bool DAOFacade::removeScheduleItem(const ScheduleItem& item)
{
    return ScheduleItemDAO::removeScheduleItem(item);
}

bool DAOFacade::addEvent(const QSharedPointer<EventData>& event, bool readBackId, bool stampNow)
{
    return EventDAO::addEvent(event, readBackId, stampNow);
}

bool DAOFacade::getEvent(qint64 id, QSharedPointer<EventData>& event)
{
    return EventDAO::getEvent(id, event);
}

bool DAOFacade::findEvents(QVector<QSharedPointer<EventData>>& events, const FindCondition& condition, int* total,
                           int limit, int offset)
{
    return EventDAO::findEvents(events, condition, total, limit, offset);
}

bool DAOFacade::getPendingEvents(QVector<QSharedPointer<EventData>>& events)
{
    return EventDAO::getPendingEvents(events);
}

bool DAOFacade::setEventCompleted(qint64 id, const QDateTime& deliveryTime)
{
    return EventDAO::setCompleted(id, deliveryTime);
}

bool DAOFacade::setEventFailed(qint64 id)
{
    return EventDAO::setFailed(id);
}

bool DAOFacade::resetFailedEvents()
{
    return EventDAO::resetFailed();
}

bool DAOFacade::resetEventStatus(qint64 id)
{
    return EventDAO::resetStatus(id);
}

bool DAOFacade::removeEvent(qint64 id)
{
    return EventDAO::remove(id);
}

bool DAOFacade::removeOutdatedEvents()
{
    return EventDAO::removeOutdated();
}

bool DAOFacade::getSubscriptions(QMultiMap<EventType, QString>& subscriptions)
{
    return SubscriptionDAO::getSubscriptions(subscriptions);
}

bool DAOFacade::addSubscription(EventType type, const QString& address)
{
    return SubscriptionDAO::addSubscription(type, address);
}

bool DAOFacade::deleteSubscriptions(EventType type, const QString& address)
{
    return SubscriptionDAO::deleteSubscriptions(type, address);
}

bool DAOFacade::updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                    const QString& oldAddress)
{
    return SubscriptionDAO::updateSubscriptions(newType, newAddress, oldType, oldAddress);
}
