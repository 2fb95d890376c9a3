/*
 * Builds the event's mail, addresses it and sends it through a client of its own.
 */
#include "events/EmailSender.h"

#include "core/Log.h"
#include "email/Client.h"
#include "events/Event.h"
#include "settings/ServerState.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

bool EmailSender::sendNotify(const Event& event, const QString& address)
{
    // Returning false here makes EventManager treat the send as failed and schedule a retry.
    if (!ServerState::getInstance()->smtpReady())
        return false;

    Email::Message message = event.getEmailContext();
    // An empty subject marks a kind without an e-mail form, as the base Event gives.
    if (message.getSubject().isEmpty()) {
        LOG_ERROR(LogRanks::notifications, -1) << QStringLiteral("Event (type '%1') has no e-mail form; nothing is sent.")
                                                      .arg(EventData::typeToString(event.getType()));
        return false;
    }
    const SmtpSettings* smtp = SmtpSettings::instance();
    message.setSender(smtp->smtpUser(), ServicesSettings::instance()->serverAeTitle());

    QString recipient = address;
    if (recipient.isEmpty()) {
        const QString subscriber = event.getSubscriber();
        const int separator = subscriber.indexOf(QLatin1String("://"));
        if (separator >= 0)
            recipient = subscriber.mid(separator + 3);
    }
    message.addTo(recipient, QString());

    Email::Client client(smtp->smtpUser(), smtp->smtpPassword(), smtp->smtpHost(), smtp->smtpPort(),
                         Email::Client::ConnectionType(smtp->smtpConType()), Email::Client::AuthLogin);
    // Blocks for up to SendBudgetMs.
    return client.sendMail(message, SendBudgetMs);
}
