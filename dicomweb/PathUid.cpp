/*
 * Accepts only groups of digits joined by single dots, at most 64 characters in all, such as
 * "1.2.3".
 */
#include "dicomweb/PathUid.h"

#include <QRegularExpression>

bool isUid(const QString& text)
{
    static const QRegularExpression uid(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    return text.size() <= 64 && uid.match(text).hasMatch();
}
