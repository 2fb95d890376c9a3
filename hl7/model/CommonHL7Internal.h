#pragma once

#include "core/Log.h"
#include "hl7/Hl7Types.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QSet>
#include <QString>

#include <exception>

class Hl7Host;
class QTextCodec;

namespace hl7 {

// The numbers of these enumerations are stored and compared by number, so
// they are fixed; the "none" or "unknown" members carry no HL7 text.
enum class SegmentId : int {
    MSH = 0, MSA = 1, ERR = 2, PID = 3, PD1 = 4, NTE = 5, PV1 = 6, PV2 = 7, GT1 = 8, LA1 = 9,
    ORC = 10, OBR = 11, CTG = 12, DG1 = 13, OBX = 14, FT1 = 15, CTI = 16, BLG = 17, TQ1 = 18, TQ2 = 19,
    NK1 = 20, SPM = 21, SAC = 22, CTD = 23, SFT = 24, IPC = 25, ZDS = 26, IN1 = 27, IN2 = 28, IN3 = 29,
    AL1 = 30, RQD = 31, RXO = 32, ODT = 33, RQ1 = 34, ODS = 35,
    Unknown = 36,
};

enum class MsgType : int { ORM = 0, ORR = 1, OMI = 2, ORI = 3, OMG = 4, ORG = 5, ACK = 6, None = 7 };

enum class ProtocolVersion : int { V231 = 0, V251 = 1, None = 2 };

enum class AckCode : int { AA = 0, AE = 1, AR = 2, CA = 3, CE = 4, CR = 5 };

enum class AckType : int { AL = 0, NE = 1, ER = 2, SU = 3, None = 4 };

// Whether an application acknowledgement type (MSH-16) asks for an answer
// after success, or after an error or refusal; an empty field asks for both.
inline bool asksAfterSuccess(AckType type) { return type == AckType::AL || type == AckType::SU || type == AckType::None; }
inline bool asksAfterError(AckType type) { return type == AckType::AL || type == AckType::ER || type == AckType::None; }

// HL7 table 0357.
enum class ErrorCode : int {
    NoError = -255, // MSA-6 not given
    MessageAccepted = 0,
    SegmentSequenceError = 100,
    RequiredFieldMissing = 101,
    DataTypeError = 102,
    TableValueNotFound = 103,
    UnsupportedMessageType = 200,
    UnsupportedEventCode = 201,
    UnsupportedProcessingId = 202,
    UnsupportedVersionId = 203,
    UnknownKeyIdentifier = 204,
    DuplicateKeyIdentifier = 205,
    ApplicationRecordLocked = 206,
    ApplicationInternalError = 207,
};

enum class ErrorLevel : int { W = 0, I = 1, E = 2 };

enum class ProcessingMode : int { D = 0, P = 1, T = 2, None = 3 };

enum class OrderEvent : int {
    NW = 0, OK = 1, UA = 2, PR = 3, CA = 4, OC = 5, CR = 6, UC = 7, DC = 8, OD = 9,
    DR = 10, UD = 11, RE = 12, SS = 13, SR = 14, SC = 15, Unknown = 16,
};

enum class OrderResponseFlag : int { None = 0, E = 1, R = 2, D = 3, F = 4, N = 5 };

// One parse or validation error: where it lies, what it is, how grave.
// Each layer fills what it knows (a data type its component, a segment its
// field, the converter the segment's place in the message).
struct ErrorInfo
{
    int fieldPosition = 0;
    int componentNumber = 0;
    int subcomponentNumber = 0;
    int fieldRepetition = 0;
    int segmentSequence = 0;
    QByteArray segmentId;
    ErrorCode errorCode = ErrorCode::MessageAccepted;
    ErrorLevel severity = ErrorLevel::E;
};

// HL7 content that has no DICOM expression.
class ConvertToDicomError : public std::exception
{
};

// Code sets that recognise body weight and height observations.
extern const QString LOINC;
extern const QString SNOMED;
extern const QString IEEE;
extern const QSet<QString> WEIGHT_LOINC;
extern const QSet<QString> HEIGHT_LOINC;
extern const QSet<QString> WEIGHT_SNOMED;
extern const QSet<QString> HEIGHT_SNOMED;
extern const QSet<QString> WEIGHT_IEEE;
extern const QSet<QString> HEIGHT_IEEE;
extern const QString UNIT_KGRAM;
extern const QString UNIT_GRAM;
extern const QString UNIT_METER;
extern const QString UNIT_CENTIMETER;
extern const QString UNIT_MILLIMETER;

// Log source of the message model.
extern const QString parserLogSource;

QString toString(SegmentId id);
QString toString(MsgType type); // the message code of MSH-9
QString toString(ProtocolVersion version);
QString toString(AckCode code);
QString toString(AckType type);
QString toString(ErrorCode code);
QString toString(ErrorLevel level);
QString toString(ProcessingMode mode);
QString toString(OrderEvent event);
QString toString(OrderStatus status);
QString toString(OrderResponseFlag flag);

OrderEvent parseOrderEvent(const QString& text);
OrderStatus parseOrderStatus(const QString& text);
// Throws std::logic_error for a text that is no flag.
OrderResponseFlag parseOrderResponseFlag(const QString& text);
// Throws (an int, not std::out_of_range) for a value that is no type.
AckType parseAckType(const QByteArray& value);

// The codec for an MSH-18 character set on a host link; null when none.
QTextCodec* charsetToCodec(const QString& charset, const Hl7Host& host);
// The name of HL7 Table 0211 for a character set given by that name or by its
// codec's name ("UTF-8" gives "UNICODE UTF-8"); any other text unchanged.
QString hl7CharsetName(const QString& charset);

// A received text as one DICOM value (a PN component, an LO value): the
// DICOM delimiters "\" and "^" and control characters, which escapes such as
// \S\, \E\ or \.br\ may have put into it, become spaces.
QString dicomValueText(const QString& text);
// Family, given, middle, prefix and suffix as a DICOM person name.
QString dicomPersonName(const QString& family, const QString& given, const QString& middle, const QString& prefix,
                        const QString& suffix);

// The DICOM modality of a diagnostic section or modality code: our own
// codes, HL7 Table 0074 and DICOM's modality codes; empty for any other.
QString knownDicomModality(const QString& code);
// Throws ConvertToDicomError for a code outside the table.
QString toDicomModality(const QString& code);

// Date and time texts. Parsers never throw; a text that does not fit gives an
// invalid value.
QDate parseDate(const QString& text);
QDateTime parseTime(const QString& text);
QDateTime parseDateTime(const QString& text);
QString encodeDate(const QDate& date);
QString encodeDate(const QDateTime& dateTime);
QString encodeTime(const QDateTime& dateTime);
QString encodeDateTime(const QDateTime& dateTime);
QString encodeTS(const QDateTime& dateTime);

// Starts one log line of the message model, under the thread's HL7 session
// number.
Log::LogStream parserLog(Log::LogLevel level);
} // namespace hl7
