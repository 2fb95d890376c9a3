/*
 * Builds the worklist status event from accession number, study UID and status, kept as three JSON
 * context keys. It renders them for two channels: an XML body for an HTTP POST, and an XML AMQP
 * message with its routing key. The key helpers return function-local statics, so each key string
 * is built once and shared by the constructor and both renderers. The record constructor rebuilds
 * the event from a stored row under the same type.
 */
#include "events/MwlStatusChangedEvent.h"
#include <QNetworkRequest>

namespace {
const QString& jsonAccessionId()
{
    static const QString key = QStringLiteral("accessionId");
    return key;
}
const QString& jsonStudyUID()
{
    static const QString key = QStringLiteral("studyUID");
    return key;
}
const QString& jsonStatus()
{
    static const QString key = QStringLiteral("status");
    return key;
}
} // namespace

MwlStatusChangedEvent::MwlStatusChangedEvent(const QString& accessionNumber, const QString& studyUid, const QString& status)
    : Event(MwlStatusChangedEventType, QJsonObject{{jsonAccessionId(), accessionNumber}, {jsonStudyUID(), studyUid}, {jsonStatus(), status}})
{
}

MwlStatusChangedEvent::MwlStatusChangedEvent(QSharedPointer<EventData> record)
    : Event(std::move(record), MwlStatusChangedEventType)
{
}

HttpContext MwlStatusChangedEvent::getHttpContext() const
{
    QNetworkRequest request;
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
    // Each context value passes through xmlText before it is placed between the tags.
    const QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><order_status>"
                                        "  <accession_id>%1</accession_id>  <study_uid>%2</study_uid>"
                                        "  <status>%3</status></order_status>")
                             .arg(xmlText(contextString(jsonAccessionId())), xmlText(contextString(jsonStudyUID())),
                                  xmlText(contextString(jsonStatus())));
    // The body is sent as Latin-1 bytes of the formatted string.
    return HttpContext(request, HttpContext::Post, body.toLatin1());
}

QPair<QString, QString> MwlStatusChangedEvent::getAmqpContext() const
{
    // The AMQP form carries the accession number and status only. The study UID is stored but not
    // sent on this channel.
    return {QStringLiteral("mwl_state_rk"),
            QStringLiteral("<?xml version=\"1.1\" encoding=\"UTF-8\" ?><mwl>  <accession_number>%1</accession_number>"
                           "  <status>%2</status></mwl>")
                .arg(xmlText(contextString(jsonAccessionId())), xmlText(contextString(jsonStatus())))};
}
