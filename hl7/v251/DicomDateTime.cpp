/*
 * Reads a DICOM DT string into a QDateTime. The regular expression splits off the digits with
 * their optional fraction and an optional UTC offset. The length of the digit part picks a Qt
 * format, and an offset, when present, becomes a fixed-offset time zone. Any mismatch or
 * unreadable value yields an invalid QDateTime.
 */
#include "hl7/v251/DicomDateTime.h"

#include "hl7/model/CommonHL7Internal.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace hl7::v251 {

QDateTime parseDicomDateTime(const QString& text)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(\\d{4,14}(\\.[0-9]{1,6})?)(([+-])(\\d{2})(\\d{2})){0,1}$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return QDateTime();
    const QString digits = match.captured(1);
    QString format;
    // The length includes the dot, so 16 to 19 characters are fourteen digits, a dot and one to
    // four fraction digits.
    switch (digits.size()) {
    case 4: format = QStringLiteral("yyyy"); break;
    case 6: format = QStringLiteral("yyyyMM"); break;
    case 8: format = QStringLiteral("yyyyMMdd"); break;
    case 12: format = QStringLiteral("yyyyMMddhhmm"); break;
    case 14: format = QStringLiteral("yyyyMMddhhmmss"); break;
    case 16:
    case 17:
    case 18:
    case 19: format = QStringLiteral("yyyyMMddhhmmss.z"); break;
    default: parserLog(Log::ERROR) << "Invalid datetime length in HL7 message"; return QDateTime();
    }
    // Qt reads the fraction as a count of milliseconds: microseconds are cut
    // to milliseconds, and a short fraction is filled up so that ".5" reads
    // as 500 ms, not 5.
    QString readable = digits.left(18);
    if (digits.size() > 14)
        readable = readable.leftJustified(18, QLatin1Char('0'));
    QDateTime value = QDateTime::fromString(readable, format);
    if (!value.isValid())
        return QDateTime();
    if (!match.captured(3).isEmpty()) {
        // The offset becomes seconds east of UTC; for example "-0130" gives -((1*60+30)*60) =
        // -5400.
        int seconds = (match.captured(5).toInt() * 60 + match.captured(6).toInt()) * 60;
        if (match.captured(4) == QLatin1String("-"))
            seconds = -seconds;
        value.setTimeZone(QTimeZone(seconds));
    }
    return value;
}

} // namespace hl7::v251
