#pragma once

#include "events/INotifySender.h"

// Publishes an event's AMQP form to the exchange named by the destination,
// one broker connection per message.
class AmqpPublisher : public INotifySender
{
public:
    // True when published, or when the exchange is switched off (nothing to do).
    bool sendNotify(const Event& event, const QString& exchange) override;
};
