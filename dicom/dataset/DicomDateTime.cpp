/*
 * Parses a DICOM DT text with a regular expression into a QDate and an optional QTime, resetting
 * both first so any unmatched input leaves them null.
 */
#include "dicom/dataset/DicomDateTime.h"

#include <QRegularExpression>

void DicomDateTime::split(const QString& text, QDate& date, QTime& time)
{
    date = QDate();
    time = QTime();
    const QString value = text.trimmed();
    if (value.size() == 6) {
        time = QTime::fromString(value, QStringLiteral("HHmmss"));
        return;
    }
    static const QRegularExpression dateTime(
        QStringLiteral("^(\\d{8})(\\d{2})?(\\d{2})?(\\d{2})?(\\.\\d{1,6})?([+-]\\d{4})?$"));
    const QRegularExpressionMatch m = dateTime.match(value);
    if (!m.hasMatch())
        return; // ranges, wildcards and malformed values
    date = QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd"));
    if (!m.captured(2).isEmpty()) {
        const QString hh = m.captured(2);
        // Missing minutes or seconds become 00, so "1999123109" reads as 09:00:00; the fraction
        // and offset groups are matched but never read.
        const QString mm = m.captured(3).isEmpty() ? QStringLiteral("00") : m.captured(3);
        const QString ss = m.captured(4).isEmpty() ? QStringLiteral("00") : m.captured(4);
        time = QTime::fromString(hh + mm + ss, QStringLiteral("HHmmss"));
    }
}
