/*
 * Declares the new-study event, built from a UID or a stored record, with an AMQP form.
 */
#pragma once

#include "events/Event.h"

// A new study arrived.
class NewStudyReceivedEvent : public Event
{
public:
    explicit NewStudyReceivedEvent(const QString& studyUid);
    explicit NewStudyReceivedEvent(QSharedPointer<EventData> record);
    QPair<QString, QString> getAmqpContext() const override;
};
