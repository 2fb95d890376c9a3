/*
 * Converts between HL7 v2 codes and the program's enums, HL7 character-set names and Qt codecs,
 * HL7 date and time stamps and Qt date types, and HL7 values and DICOM strings. Most enum-to-text
 * conversions index a static array by the enum's numeric value; sparse enums search pairs instead.
 * Date and time parsing picks a Qt format from the length of the digits, then attaches any UTC
 * offset. Depending on the function, bad input yields an empty or invalid value, a log line
 * through parserLog, or an exception.
 */
#include "hl7/model/CommonHL7Internal.h"

#include "settings/Hl7Host.h"

#include <QRegularExpression>
#include <QTextCodec>
#include <QTimeZone>

#include <stdexcept>

namespace hl7 {

// Coding-system names paired below with sets of observation codes and with unit strings.
const QString LOINC = QStringLiteral("LN");
const QString SNOMED = QStringLiteral("SCT");
const QString IEEE = QStringLiteral("MDC");
const QSet<QString> WEIGHT_LOINC{"8301-4", "29463-7", "3141-9", "18833-7"};
const QSet<QString> HEIGHT_LOINC{"8302-2", "8306-3", "3137-7", "8308-9"};
const QSet<QString> WEIGHT_SNOMED{"27113001"};
const QSet<QString> HEIGHT_SNOMED{"248333004", "248334005"};
const QSet<QString> WEIGHT_IEEE{"188752"};
const QSet<QString> HEIGHT_IEEE{"188736"};
const QString UNIT_KGRAM = QStringLiteral("kg");
const QString UNIT_GRAM = QStringLiteral("g");
const QString UNIT_METER = QStringLiteral("m");
const QString UNIT_CENTIMETER = QStringLiteral("cm");
const QString UNIT_MILLIMETER = QStringLiteral("mm");

const QString parserLogSource = QStringLiteral("HL7_Parser");

// Each call builds a stream at the given level, tagged with the HL7_Parser source and the calling
// thread's g_sid (0 when the thread has none). Console output is forced.
Log::LogStream parserLog(Log::LogLevel level)
{
    return Log::logMessage(level, nullptr, 0, g_sid.localData(), parserLogSource, Log::forceConsoleOutput());
}

namespace {

// Each text's position equals the numeric value of its enum, because textOf and the parse loops
// convert by index. Reordering an array or its enum changes every mapping after the moved entry.
const char* const segmentIds[] = {"MSH", "MSA", "ERR", "PID", "PD1", "NTE", "PV1", "PV2", "GT1", "LA1",
                                  "ORC", "OBR", "CTG", "DG1", "OBX", "FT1", "CTI", "BLG", "TQ1", "TQ2",
                                  "NK1", "SPM", "SAC", "CTD", "SFT", "IPC", "ZDS", "IN1", "IN2", "IN3",
                                  "AL1", "RQD", "RXO", "ODT", "RQ1", "ODS"};
const char* const messageCodes[] = {"ORM", "ORR", "OMI", "ORI", "OMG", "ORG", "ACK"};
const char* const ackCodes[] = {"AA", "AE", "AR", "CA", "CE", "CR"};
const char* const ackTypes[] = {"AL", "NE", "ER", "SU"};
const char* const errorLevels[] = {"W", "I", "E"};
const char* const processingModes[] = {"D", "P", "T"};
const char* const orderEvents[] = {"NW", "OK", "UA", "PR", "CA", "OC", "CR", "UC",
                                   "DC", "OD", "DR", "UD", "RE", "SS", "SR", "SC"};
// Index 0 is the empty text, so an empty field parses to the flag with value 0.
const char* const responseFlags[] = {"", "E", "R", "D", "F", "N"};

struct StatusText
{
    OrderStatus status;
    const char* text;
};
// OrderStatus starts at 1 and has None = 255, so it is mapped through pairs rather than by index.
// None has no text.
const StatusText orderStatuses[] = {{OrderStatus::SC, "SC"}, {OrderStatus::IP, "IP"}, {OrderStatus::A, "A"},
                                    {OrderStatus::CM, "CM"}, {OrderStatus::CA, "CA"}, {OrderStatus::DC, "DC"}};

struct ErrorText
{
    ErrorCode code;
    const char* text;
};
// Searched by code, not indexed, so the order of rows does not matter.
const ErrorText errorTexts[] = {
    {ErrorCode::MessageAccepted, "Message accepted"},
    {ErrorCode::SegmentSequenceError, "Segment sequence error"},
    {ErrorCode::RequiredFieldMissing, "Required field missing"},
    {ErrorCode::DataTypeError, "Data type error"},
    {ErrorCode::TableValueNotFound, "Table value not found"},
    {ErrorCode::UnsupportedMessageType, "Unsupported message type"},
    {ErrorCode::UnsupportedEventCode, "Unsupported event code"},
    {ErrorCode::UnsupportedProcessingId, "Unsupported processing id"},
    {ErrorCode::UnsupportedVersionId, "Unsupported version id"},
    {ErrorCode::UnknownKeyIdentifier, "Unknown key identifier"},
    {ErrorCode::DuplicateKeyIdentifier, "Duplicate key identifier"},
    {ErrorCode::ApplicationRecordLocked, "Application record locked"},
    {ErrorCode::ApplicationInternalError, "Application internal error"},
};

// HL7 table 0211 names that the codec library does not know under the same
// name. A name not listed here is looked up as it is.
const std::pair<const char*, const char*> hl7CharsetNames[] = {
    {"ascii", "US-ASCII"},          {"8859/1", "ISO-8859-1"},     {"8859/2", "ISO-8859-2"},
    {"8859/3", "ISO-8859-3"},       {"8859/4", "ISO-8859-4"},     {"8859/5", "ISO-8859-5"},
    {"8859/6", "ISO-8859-6"},       {"8859/7", "ISO-8859-7"},     {"8859/8", "ISO-8859-8"},
    {"8859/9", "ISO-8859-9"},       {"8859/15", "ISO-8859-15"},   {"iso ir6", "US-ASCII"},
    {"iso ir14", "Shift_JIS"},      {"iso ir87", "ISO-2022-JP"},  {"iso ir159", "EUC-JP"},
    {"gb 18030-2000", "GB18030"},   {"ks x 1001", "EUC-KR"},      {"big-5", "Big5"},
    {"unicode utf-8", "UTF-8"},     {"unicode utf-16", "UTF-16"}, {"unicode utf-32", "UTF-32"},
};

template <typename E, std::size_t N>
QString textOf(E value, const char* const (&texts)[N])
{
    // Negative or past-the-end values give an empty string instead of reading outside the array.
    const int index = static_cast<int>(value);
    return index >= 0 && index < static_cast<int>(N) ? QString::fromLatin1(texts[index]) : QString();
}

// The cut of an ISO text at "T": date part and time part.
QPair<QString, QString> splitIso(const QString& iso)
{
    // Without a "T", the whole text is the date part and the time part is empty. For
    // "2024-05-17T08:30:00", the parts are "2024-05-17" and "08:30:00".
    const int t = iso.indexOf(QLatin1Char('T'));
    if (t < 0)
        return {iso, QString()};
    return {iso.left(t), iso.mid(t + 1)};
}

QDateTime withOffset(QDateTime value, const QRegularExpressionMatch& match)
{
    // Groups 4 to 6 hold sign, hours and minutes of the offset. "+0230" gives 2*3600 + 30*60 =
    // 9000 seconds, and "-0500" gives -18000.
    if (!value.isValid() || match.captured(3).isEmpty())
        return value;
    int offset = match.captured(5).toInt() * 3600 + match.captured(6).toInt() * 60;
    if (match.captured(4) == QLatin1String("-"))
        offset = -offset;
    // setTimeZone keeps the date and clock fields and only attaches the offset, so the parsed wall
    // time is read as local to that offset.
    value.setTimeZone(QTimeZone(offset));
    return value;
}

} // namespace

QString toString(SegmentId id) { return textOf(id, segmentIds); }
QString toString(MsgType type) { return textOf(type, messageCodes); }
QString toString(ProtocolVersion version)
{
    switch (version) {
    case ProtocolVersion::V231: return QStringLiteral("2.3.1");
    case ProtocolVersion::V251: return QStringLiteral("2.5.1");
    default: return QString();
    }
}
QString toString(AckCode code) { return textOf(code, ackCodes); }
QString toString(AckType type) { return textOf(type, ackTypes); }
QString toString(ErrorLevel level) { return textOf(level, errorLevels); }
QString toString(ProcessingMode mode) { return textOf(mode, processingModes); }
QString toString(OrderEvent event) { return textOf(event, orderEvents); }
QString toString(OrderResponseFlag flag) { return textOf(flag, responseFlags); }

QString toString(ErrorCode code)
{
    for (const ErrorText& row : errorTexts)
        if (row.code == code)
            return QString::fromLatin1(row.text);
    return QString();
}

QString toString(OrderStatus status)
{
    for (const StatusText& row : orderStatuses)
        if (row.status == status)
            return QString::fromLatin1(row.text);
    return QString();
}

OrderEvent parseOrderEvent(const QString& text)
{
    // The index of the matching text is the enum value. A text not in the list gives
    // OrderEvent::Unknown.
    for (int i = 0; i < static_cast<int>(std::size(orderEvents)); ++i)
        if (text == QLatin1String(orderEvents[i]))
            return static_cast<OrderEvent>(i);
    return OrderEvent::Unknown;
}

OrderStatus parseOrderStatus(const QString& text)
{
    for (const StatusText& row : orderStatuses)
        if (text == QLatin1String(row.text))
            return row.status;
    return OrderStatus::None;
}

// Matching is exact and case-sensitive. A text not in the list throws std::logic_error.
OrderResponseFlag parseOrderResponseFlag(const QString& text)
{
    for (int i = 0; i < static_cast<int>(std::size(responseFlags)); ++i)
        if (text == QLatin1String(responseFlags[i]))
            return static_cast<OrderResponseFlag>(i);
    throw std::logic_error("Response flag is unsupoorted");
}

AckType parseAckType(const QByteArray& value)
{
    // An empty field means no acknowledgment type was given. A non-empty value not in the list
    // throws an int, not a std::exception.
    if (value.isEmpty())
        return AckType::None;
    for (int i = 0; i < static_cast<int>(std::size(ackTypes)); ++i)
        if (value == ackTypes[i])
            return static_cast<AckType>(i);
    throw 1;
}

QTextCodec* charsetToCodec(const QString& charset, const Hl7Host& host)
{
    // An empty MSH charset falls back to the host's configured encoding.
    if (charset.isEmpty())
        return QTextCodec::codecForName(host.encoding().toLatin1());
    QString name = charset.toLower();
    // Comparison is on the lower-cased name. Bare "unicode" takes the host's configured
    // interpretation, and other names are translated by the table or passed through lower-cased.
    // For example, "8859/1" becomes ISO-8859-1 and "UNICODE UTF-8" becomes UTF-8. codecForName
    // returns null when Qt knows no such codec.
    if (name == QLatin1String("unicode")) {
        name = host.unicodeInterpritation();
    } else {
        for (const auto& row : hl7CharsetNames)
            if (name == QLatin1String(row.first)) {
                name = QString::fromLatin1(row.second);
                break;
            }
    }
    return QTextCodec::codecForName(name.toLatin1());
}

QString hl7CharsetName(const QString& charset)
{
    // Works in reverse of charsetToCodec. An HL7 name is returned exactly as given, not trimmed or
    // lower-cased. A codec name returns the first matching HL7 name upper-cased, so "utf-8" gives
    // "UNICODE UTF-8" and "US-ASCII" gives "ASCII". Anything else comes back unchanged.
    const QString name = charset.trimmed().toLower();
    for (const auto& row : hl7CharsetNames)
        if (name == QLatin1String(row.first))
            return charset;
    for (const auto& row : hl7CharsetNames)
        if (name == QString::fromLatin1(row.second).toLower())
            return QString::fromLatin1(row.first).toUpper();
    return charset;
}

QString dicomValueText(const QString& text)
{
    QString value = text;
    // Backslash and caret are DICOM's value and component separators, so they are blanked along
    // with control characters and DEL. This keeps each text a single component.
    for (QChar& c : value)
        if (c == QLatin1Char('\\') || c == QLatin1Char('^') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            c = QLatin1Char(' ');
    return value;
}

QString dicomPersonName(const QString& family, const QString& given, const QString& middle, const QString& prefix,
                        const QString& suffix)
{
    // Always five components with four carets, even when parts are empty: ("Doe", "John", "", "",
    // "") gives "Doe^John^^^".
    return dicomValueText(family) + '^' + dicomValueText(given) + '^' + dicomValueText(middle) + '^'
           + dicomValueText(prefix) + '^' + dicomValueText(suffix);
}

QString knownDicomModality(const QString& code)
{
    // The codes of our own table first, then those of HL7 Table 0074 that
    // name an imaging section, then DICOM's own modality codes as they are.
    static const std::pair<const char*, const char*> table[] = {
        {"CT", "CT"},    {"NMR", "MR"},   {"NUC", "NM"},   {"RAD", "CR"},     {"RX", "CR"},   {"XCR", "XA"},
        {"CUS", "US"},   {"OBUS", "US"},  {"RUS", "US"},   {"VUS", "US"},     {"ECG", "ECG"}, {"EEG", "EEG"},
        {"ENG", "EMG"},  {"RT", "RTDOSE"}, {"CP", "SM"},   {"SP", "SM"},      {"AU", "AU"},   {"PF", "RESP"},
        {"OUS", "US"},   {"NMS", "NM"},   {"XRC", "XA"},   {"EC", "ECG"},     {"EN", "EMG"},
    };
    // Comparison is case-sensitive. "NMR" maps to "MR", a DICOM code such as "MG" is returned as
    // is, and an unmatched code gives an empty string.
    for (const auto& row : table)
        if (code == QLatin1String(row.first))
            return QString::fromLatin1(row.second);
    static const char* const dicomCodes[] = {
        "AR",  "ASMT", "BDUS", "BI",   "BMD",   "CR",  "DG",  "DOC", "DX",  "EMG", "EOG",  "EPS", "ES",  "FID",
        "GM",  "HC",   "HD",   "IO",   "IOL",   "IVOCT", "IVUS", "KER", "KO", "LEN", "LS",  "MG",   "MR",  "M3D",
        "NM",  "OAM",  "OCT",  "OP",   "OPM",   "OPT", "OPTBSV", "OPTENF", "OPV", "OSS", "OT", "PLAN", "POS", "PR",
        "PT",  "PX",   "REG",  "RESP", "RF",    "RG",  "RTIMAGE", "RTPLAN", "RTRECORD", "RTSTRUCT", "RWV", "SEG",
        "SM",  "SMR",  "SR",   "SRF",  "STAIN", "TG",  "US",  "VA",  "XA",  "XC",
    };
    for (const char* dicom : dicomCodes)
        if (code == QLatin1String(dicom))
            return code;
    return QString();
}

QString toDicomModality(const QString& code)
{
    // Same lookup as knownDicomModality, but an unmatched code is logged and thrown as
    // ConvertToDicomError instead of returning empty.
    const QString modality = knownDicomModality(code);
    if (!modality.isEmpty())
        return modality;
    parserLog(Log::ERROR) << "Cannot convert unknown value '" << code << "' to DICOM Modality";
    throw ConvertToDicomError();
}

QDate parseDate(const QString& text)
{
    QString format;
    // The format is chosen by length: 4 is a year, 6 adds the month, 8 is a full date. Any other
    // length logs an error and returns an invalid date.
    switch (text.size()) {
    case 4: format = QStringLiteral("yyyy"); break;
    case 6: format = QStringLiteral("yyyyMM"); break;
    case 8: format = QStringLiteral("yyyyMMdd"); break;
    default:
        parserLog(Log::ERROR) << "Invalid date length in HL7 message";
        return QDate();
    }
    return QDate::fromString(text, format);
}

namespace {

// Formats by the length of the digits (with their fraction), up to a length.
struct LengthFormat
{
    int shortest;
    int longest;
    const char* format;
};

// Reads digits with an optional fraction and offset: the expression chooses
// the digits, their length the format, and the digits are cut to `cut`
// characters (so a four-digit fraction keeps three).
template <std::size_t N>
QDateTime parseStamp(const QString& text, const QString& pattern, const LengthFormat (&formats)[N], int cut,
                     const char* lengthError)
{
    const QRegularExpressionMatch match = QRegularExpression(pattern).match(text);
    if (!match.hasMatch())
        return QDateTime();
    // Group 1 holds the digits together with any dot and fraction, so its length counts both.
    const QString digits = match.captured(1);
    QString format;
    // The length ranges do not overlap, so at most one row matches. A length with no row, such as
    // 5 digits, logs lengthError and parses with an empty format.
    for (const LengthFormat& row : formats)
        if (digits.size() >= row.shortest && digits.size() <= row.longest)
            format = QString::fromLatin1(row.format);
    if (format.isEmpty())
        parserLog(Log::ERROR) << lengthError;
    // Cutting to `cut` characters keeps at most three fraction digits, because the "z" format
    // reads milliseconds.
    return withOffset(QDateTime::fromString(digits.left(cut), format), match);
}

} // namespace

QDateTime parseDateTime(const QString& text)
{
    // Lengths 16 to 19 cover 14 digits, a dot and one to four fraction digits.
    // "20240517083000.1234+0200" has 19 characters before the offset, is cut to
    // "20240517083000.123", and gets an offset of 7200 seconds.
    static const LengthFormat formats[] = {{4, 4, "yyyy"},
                                           {6, 6, "yyyyMM"},
                                           {8, 8, "yyyyMMdd"},
                                           {10, 10, "yyyyMMddhh"},
                                           {12, 12, "yyyyMMddhhmm"},
                                           {14, 14, "yyyyMMddhhmmss"},
                                           {16, 19, "yyyyMMddhhmmss.z"}};
    // The pattern is anchored at both ends, so any extra character makes the whole text invalid.
    return parseStamp(text, QStringLiteral("^(\\d{4,14}(\\.[0-9]{1,4})?)(([+-])(\\d{2})(\\d{2})){0,1}$"), formats,
                      18, "Invalid datetime length in HL7 message");
}

QDateTime parseTime(const QString& text)
{
    // Lengths 8 to 11 cover six digits, a dot and one to four fraction digits. "083000.1234-0500"
    // is cut at 10 characters to "083000.123", with an offset of -18000 seconds.
    static const LengthFormat formats[] = {{2, 2, "hh"}, {4, 4, "hhmm"}, {6, 6, "hhmmss"}, {8, 11, "hhmmss.z"}};
    return parseStamp(text, QStringLiteral("(\\d{2,6}(\\.[0-9]{1,4})?)(([-+])(\\d{2})(\\d{2})){0,1}"), formats, 10,
                      "Invalid time length in HL7 message");
}

QString encodeDate(const QDate& date)
{
    if (!date.isValid())
        return QString();
    // ISO "2024-05-17" loses its dashes and becomes "20240517". An invalid date gives an empty
    // string.
    return date.toString(Qt::ISODate).remove(QLatin1Char('-'));
}

QString encodeDate(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return QString();
    // Only the date part of the ISO text is kept, so any time or offset is dropped.
    return splitIso(dateTime.toString(Qt::ISODate)).first.remove(QLatin1Char('-'));
}

QString encodeTime(const QDateTime& dateTime)
{
    // Milliseconds are always printed and colons removed, so 08:30:00 UTC gives "083000.000Z", and
    // an offset of +02:00 is written as "+0200".
    return splitIso(dateTime.toString(Qt::ISODateWithMs)).second.remove(QLatin1Char(':'));
}

QString encodeDateTime(const QDateTime& dateTime)
{
    // Milliseconds are printed only when non-zero. 2024-05-17 08:30:00.250 UTC becomes
    // "20240517083000.250+0000", and a local time without an offset gets no suffix.
    const bool withMs = dateTime.time().msec() >= 1;
    auto parts = splitIso(dateTime.toString(withMs ? Qt::ISODateWithMs : Qt::ISODate));
    QString date = parts.first.remove(QLatin1Char('-'));
    QString time = parts.second.remove(QLatin1Char(':'));
    // HL7 has no "Z" marker, so UTC is written as "+0000".
    if (time.endsWith(QLatin1Char('Z'))) {
        time.chop(1);
        time += QStringLiteral("+0000");
    }
    return date + time;
}

QString encodeTS(const QDateTime& dateTime)
{
    if (!dateTime.isValid())
        return QString();
    // A local-time value at exactly midnight is treated as a date only, giving "20240517". Any
    // other time, or any zone other than local time, gets the full stamp.
    if (dateTime.timeSpec() == Qt::LocalTime && dateTime.time() == QTime(0, 0))
        return encodeDate(dateTime);
    return encodeDateTime(dateTime);
}

} // namespace hl7
