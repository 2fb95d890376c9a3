#pragma once

#include "events/INotifySender.h"

// Mails an event's e-mail form through the configured SMTP server. Each call
// uses a client of its own and blocks for at most 30000 ms.
class EmailSender : public INotifySender
{
public:
    // `address` wins over the event's subscriber address; true when the mail
    // server accepted the message.
    bool sendNotify(const Event& event, const QString& address) override;

    static constexpr int SendBudgetMs = 30000;
};
