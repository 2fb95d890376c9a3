/*
 * Stores the study UID under the "uid" context key and renders it as an XML study message on the
 * pacs_new_study_rk routing key. A stored record can rebuild the event.
 */
#include "events/NewStudyReceivedEvent.h"

NewStudyReceivedEvent::NewStudyReceivedEvent(const QString& studyUid)
    : Event(NewStudyReceivedEventType, QJsonObject{{QStringLiteral("uid"), studyUid}})
{
}

NewStudyReceivedEvent::NewStudyReceivedEvent(QSharedPointer<EventData> record)
    : Event(std::move(record), NewStudyReceivedEventType)
{
}

QPair<QString, QString> NewStudyReceivedEvent::getAmqpContext() const
{
    return {QStringLiteral("pacs_new_study_rk"),
            QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><study>  <uid>%1</uid></study>")
                .arg(xmlText(contextString(QStringLiteral("uid"))))};
}
