#include "hl7/Hl7Types.h"

#include <QDateTime>

QString currentDateTimeISO()
{
    return QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}
