/*
 * Declares the new-series event, built from a UID or a stored record, with an AMQP form.
 */
#pragma once

#include "events/Event.h"

// A new series arrived.
class NewSeriesReceivedEvent : public Event
{
public:
    explicit NewSeriesReceivedEvent(const QString& seriesUid);
    explicit NewSeriesReceivedEvent(QSharedPointer<EventData> record);
    QPair<QString, QString> getAmqpContext() const override;
};
