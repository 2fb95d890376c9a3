/*
 * Declares the worklist status event, built from three values or from a stored record, with its
 * HTTP and AMQP forms overridden.
 */
#pragma once

#include "events/Event.h"

// A worklist entry changed its status.
class MwlStatusChangedEvent : public Event
{
public:
    MwlStatusChangedEvent(const QString& accessionNumber, const QString& studyUid, const QString& status);
    explicit MwlStatusChangedEvent(QSharedPointer<EventData> record);
    HttpContext getHttpContext() const override;
    QPair<QString, QString> getAmqpContext() const override;
};
