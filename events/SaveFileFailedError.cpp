/*
 * Records a failed file save as a file name and an error message in the event context, and renders
 * them into an e-mail naming the server.
 */
#include "events/SaveFileFailedError.h"

namespace {
const QString& jsonFileName()
{
    static const QString key = QStringLiteral("fileName");
    return key;
}
const QString& jsonErrorMessage()
{
    static const QString key = QStringLiteral("errorMessage");
    return key;
}
} // namespace

SaveFileFailedError::SaveFileFailedError(const QString& fileName, const QString& errorMessage)
    : Event(SaveFileFailedEventType, QJsonObject{{jsonFileName(), fileName.isEmpty() ? QStringLiteral("Unknown") : fileName},
                        {jsonErrorMessage(), errorMessage.isEmpty() ? QStringLiteral("Something went wrong") : errorMessage}})
{
}

SaveFileFailedError::SaveFileFailedError(QSharedPointer<EventData> record)
    : Event(std::move(record), SaveFileFailedEventType)
{
}

Email::Message SaveFileFailedError::getEmailContext() const
{
    return textMessage(QStringLiteral("Error saving file on server"),
                       QStringLiteral("Error saving the file '%1' on the server %2: %3.")
                           .arg(contextString(jsonFileName()), serverName(), contextString(jsonErrorMessage())));
}
