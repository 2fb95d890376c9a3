/*
 * Stores the series UID under the "uid" context key and renders it as an XML series message on the
 * pacs_new_series_rk routing key. A stored record can rebuild the event.
 */
#include "events/NewSeriesReceivedEvent.h"

NewSeriesReceivedEvent::NewSeriesReceivedEvent(const QString& seriesUid)
    : Event(NewSeriesReceivedEventType, QJsonObject{{QStringLiteral("uid"), seriesUid}})
{
}

NewSeriesReceivedEvent::NewSeriesReceivedEvent(QSharedPointer<EventData> record)
    : Event(std::move(record), NewSeriesReceivedEventType)
{
}

QPair<QString, QString> NewSeriesReceivedEvent::getAmqpContext() const
{
    return {QStringLiteral("pacs_new_series_rk"),
            QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><series>  <uid>%1</uid></series>")
                .arg(xmlText(contextString(QStringLiteral("uid"))))};
}
