/*
 * Defines the per-thread HL7 log id and formats the current UTC time.
 */
#include "hl7/Hl7Types.h"

#include <QDateTime>

QThreadStorage<int> g_sid;

QString currentDateTimeISO()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}
