/*
 * Turns the bytes of one HL7 link into message objects and back, and keeps messages in a database
 * text form. parse is the receiving path. It normalises segment ends, reads the separators and the
 * header, and checks every segment's bytes in the header's character set. It then reads each
 * segment through the version's createSegment and fits the list to the grammar in validated. Each
 * failure becomes an error answer from createErrorAnswer, addressed back to the sender. encode
 * frames a header and segments with the host's bytes, while encodeToDB and decodeFromDB write and
 * read an unescaped UTF-8 form joined by EOT; the factories and version come from the subclass
 * createParser picks.
 */
#include "hl7/model/HL7Converter.h"

#include "hl7/v231/ConverterV231.h"
#include "hl7/v251/ConverterV251.h"
#include "settings/Hl7Host.h"

#include <QTextCodec>

#include <exception>

using namespace hl7;

namespace {

// Joins segments in the database text form; decodeFromDB splits on the same byte, so a value
// holding it would split its segment.
const QChar EOT(0x04);

// Where the header's fields start, after the encoding characters read from
// the first segment.
int readSeparators(const QByteArray& first, Separators& separators)
{
    // The encoding characters sit at fixed places after "MSH": "MSH|^~\&|APP" gives '|', '^', '~',
    // '\' and '&' and returns 8, where "|APP" begins. A header without an escape or subcomponent
    // character returns 6 or 7. Callers require at least seven bytes, so at(6) exists.
    separators.field = first.at(3);
    separators.component = first.at(4);
    separators.repetition = first.at(5);
    if (first.at(6) == separators.field)
        return 6;
    separators.escape = first.at(6);
    if (first.size() <= 7 || first.at(7) == separators.field)
        return 7;
    separators.subcomponent = first.at(7);
    return 8;
}

// The fields of one segment's bytes, by field number: for MSH the bytes
// after the segment id hold MSH-2 on, for any other segment field 1 on.
template <typename Check>
int firstFieldWhere(const QByteArray& segment, char fieldSeparator, bool header, Check check)
{
    // Example: "PID|1|X" splits into "PID", "1", "X", so index 2 is PID-2; in "MSH|^~\&|A" index 2
    // is MSH-3, because the separator itself is MSH-1 and has no part of its own.
    const QList<QByteArray> parts = segment.split(fieldSeparator);
    // MSH-2 holds the encoding characters themselves.
    for (int i = header ? 2 : 1; i < parts.size(); ++i)
        if (check(parts.at(i)))
            return header ? i + 1 : i;
    return 0;
}

// The field whose escape sequence is not closed; an escape sequence never
// spans a field.
int fieldWithOpenEscape(const QByteArray& segment, const Separators& separators, bool header)
{
    const int field = firstFieldWhere(segment, separators.field, header, [&](const QByteArray& bytes) {
        // An odd count means an escape was opened and never closed; the header's MSH-2, where the
        // escape character stands alone, is skipped.
        return bytes.count(separators.escape) % 2 != 0;
    });
    // Falls back to field 1 so the error answer always carries a positive field position.
    return field > 0 ? field : 1;
}

// The first field whose bytes are not valid text in the codec, or 0.
int fieldWithInvalidText(const QByteArray& segment, char fieldSeparator, bool header, const QTextCodec* codec)
{
    // The whole segment is decoded first, so a valid segment costs one pass and no split.
    QTextCodec::ConverterState whole;
    codec->toUnicode(segment.constData(), segment.size(), &whole);
    if (whole.invalidChars == 0)
        return 0;
    const int field = firstFieldWhere(segment, fieldSeparator, header, [&](const QByteArray& bytes) {
        QTextCodec::ConverterState state;
        codec->toUnicode(bytes.constData(), bytes.size(), &state);
        return state.invalidChars > 0;
    });
    // Invalid bytes found in the whole but in no single field, such as in the segment id, are
    // reported as field 1.
    return field > 0 ? field : 1;
}

// Senders that end segments with LF or CR LF mean the same segments: read
// them as the link's CR.
QByteArray withSegmentSeparator(const QByteArray& data, char separator)
{
    // Only a CR link is rewritten; any other separator keeps the bytes as received.
    if (separator != '\r' || !data.contains('\n'))
        return data;
    QByteArray text = data;
    // CR LF is replaced first: replacing LF alone would turn "A\r\nB" into "A\r\rB", an empty
    // segment between A and B.
    text.replace("\r\n", "\r");
    text.replace('\n', '\r');
    return text;
}

// Faults in MSH-9, MSH-11 or MSH-12 are answered as rejections (AR or CR) rather than as errors
// (AE or CE).
bool answeredByReject(int fieldPosition) { return fieldPosition == 9 || fieldPosition == 11 || fieldPosition == 12; }

// A value the database text form cannot keep is refused where it comes in,
// rather than stored changed.
bool refuseUnfitForDB(const SegmentRaw& raw, int firstFieldNumber, ErrorInfo& error)
{
    // The position counts from the raw segment's first field; firstFieldNumber maps it to a field
    // number, so header position 3 with firstFieldNumber 2 gives MSH-4.
    const int position = raw.firstFieldUnfitForDB();
    if (position == 0)
        return false;
    parserLog(Log::ERROR) << "Field value holds a control character that cannot be stored";
    error.fieldPosition = position + firstFieldNumber - 1;
    error.errorCode = ErrorCode::DataTypeError;
    error.severity = ErrorLevel::E;
    return true;
}

} // namespace

std::shared_ptr<HL7Converter> HL7Converter::createParser(const Hl7Host& host)
{
    // The version text must match exactly; "2.5" or a text with spaces gives null.
    if (host.hl7Version() == QLatin1String("2.3.1"))
        return std::make_shared<v231::ConverterV231>(host);
    if (host.hl7Version() == QLatin1String("2.5.1"))
        return std::make_shared<v251::ConverterV251>(host);
    return nullptr;
}

HL7Converter::HL7Converter(const Hl7Host& host)
    : m_host(host)
{
}

HL7Converter::~HL7Converter() = default;

bool HL7Converter::isAcknowledgement(const QByteArray& received) const
{
    // Only the first segment is read, so a message whose later segments are broken is still
    // recognised.
    const QByteArray data = withSegmentSeparator(received, m_host.segmentSeparator());
    const int end = data.indexOf(m_host.segmentSeparator());
    const QByteArray first = end < 0 ? data : data.left(end);
    if (!first.startsWith("MSH") || first.size() < 7)
        return false;
    Separators separators;
    const int start = readSeparators(first, separators);
    SegmentRaw header;
    try {
        header.parseFromData(first.mid(start), separators);
    } catch (const std::exception&) {
        return false;
    }
    constexpr std::size_t messageType = 9 - 2; // MSH-1 and MSH-2 are the separators
    // Raw header field k is MSH-(k+2); an absent or empty MSH-9 means no acknowledgement.
    if (header.fields.size() <= messageType || header.fields[messageType].empty())
        return false;
    const Field& field = header.fields[messageType].front();
    // "ACK^A01" has components and the first holds "ACK"; a plain "ACK" has none and is the field
    // value.
    const QByteArray& code = field.components.empty() ? field.value : field.components.front().value;
    return code == "ACK";
}

std::shared_ptr<MSA> HL7Converter::readAcknowledgement(const QByteArray& received) const
{
    const QByteArray data = withSegmentSeparator(received, m_host.segmentSeparator());
    // Only MSH-9 is checked, not MSH-12, so a peer's answer in another version is still read.
    if (!isAcknowledgement(data))
        return nullptr;
    Separators separators;
    // The data begins with the MSH, so the separators are read in place; the start index is not
    // needed here.
    readSeparators(data, separators);
    // Only the first MSA with room for a field is read; if it fails to parse, null is returned
    // without trying another.
    for (const QByteArray& segment : data.split(m_host.segmentSeparator())) {
        if (!segment.startsWith("MSA") || segment.size() < 5)
            continue;
        SegmentRaw raw;
        ErrorInfo error;
        auto msa = std::make_shared<MSA>();
        try {
            raw.parseFromData(segment.mid(4), separators);
        } catch (const std::exception&) {
            return nullptr;
        }
        // The sender's character set is not consulted; the MSA is always read as UTF-8.
        const QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
        return msa->parse(raw, error, utf8) ? msa : nullptr;
    }
    return nullptr;
}

std::shared_ptr<MessageACK> HL7Converter::createErrorAnswer(std::shared_ptr<MSH> header,
                                                            const ErrorInfo& error) const
{
    const AckType accept = header->transportAck();
    const AckType application = header->processingAck();
    const bool reject = answeredByReject(error.fieldPosition);
    AckCode code;
    // A sender that waits for no accept answer still gets the application
    // answer: a message left unanswered is sent again for ever. Only one that
    // asks for neither gets nothing.
    if (accept == AckType::NE && application == AckType::NE)
        return nullptr;
    // AE and AR answer at the application level, CE and CR at the commit level. Traces: accept NE
    // or SU gives AE (AR for MSH-9, 11, 12). Accept AL or ER gives CE. Accept unset with
    // application NE or AL also gives CE. Both unset gives AE.
    if (accept == AckType::NE || accept == AckType::SU)
        code = reject ? AckCode::AR : AckCode::AE;
    else if (accept == AckType::AL || accept == AckType::ER || application != AckType::None)
        code = reject ? AckCode::CR : AckCode::CE;
    else
        code = reject ? AckCode::AR : AckCode::AE;

    auto ack = std::make_shared<MessageACK>(version());
    // The MSA carries the received message id, so the sender can match this answer to its message.
    ack->addSegment(MSA::create(code, header->messageId(), error.errorCode, QString()));
    std::shared_ptr<ERR> err = createError();
    err->addError(error);
    ack->addSegment(err);
    // Receiver and sender are swapped from the received header; without a received character set
    // the host's encoding is used.
    ack->createHeader(header->receiver(), header->sender(),
                      header->charset().isEmpty() ? m_host.encoding() : header->charset(), header);
    return ack;
}

bool HL7Converter::parse(const QByteArray& data, std::shared_ptr<Message>& message,
                         std::shared_ptr<MessageACK>& ack) const
{
    const char separator = m_host.segmentSeparator();
    QList<QByteArray> segmentTexts = withSegmentSeparator(data, separator).split(separator);
    // A message ending in the separator splits into a trailing empty text, dropped so it is not
    // refused as a segment too short.
    if (!segmentTexts.isEmpty() && segmentTexts.last().isEmpty())
        segmentTexts.removeLast();
    if (segmentTexts.isEmpty() || !segmentTexts.first().startsWith("MSH")) {
        parserLog(Log::ERROR) << "Unsupported first HL7 segment";
        return false;
    }
    const QByteArray& first = segmentTexts.first();
    // readSeparators reads up to index 6, so seven bytes such as "MSH|^~\" are the least that can
    // be read.
    if (first.size() < 7) {
        parserLog(Log::ERROR) << "Cannot parse HL7 message. First segment very small";
        return false;
    }

    Separators separators;
    const int start = readSeparators(first, separators);
    std::shared_ptr<MSH> header = std::dynamic_pointer_cast<MSH>(createSegment(std::string_view(first.constData(), 3)));
    ErrorInfo error;
    SegmentRaw headerRaw;
    bool headerRead = true;
    try {
        headerRaw.parseFromData(first.mid(start), separators);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Critical message parsing error: " << exception.what();
        // Read once more without escapes, only to know whom to answer.
        Separators literal = separators;
        // With the escape set to '\0', an open escape reads as plain text, so the sender and ids
        // can still be learnt to address the answer. A second failure leaves no one to answer.
        literal.escape = '\0';
        headerRaw = SegmentRaw();
        try {
            headerRaw.parseFromData(first.mid(start), literal);
        } catch (const std::exception&) {
            return false;
        }
        error.fieldPosition = fieldWithOpenEscape(first, separators, true);
        error.errorCode = ErrorCode::DataTypeError;
        headerRead = false;
    }
    // header->parse comes first in the conjunction so it runs even after an escape failure,
    // filling the fields the answer needs.
    headerRead = header->parse(headerRaw, error, m_host) && headerRead;
    // An empty receiver counts as addressed to this host.
    const bool forUs = header->receiver().isEmpty() || header->receiver() == m_host.serviceIdentifier();
    // The database check runs only for a message addressed here; a message for another host is
    // dropped unanswered.
    if (!headerRead || (forUs && refuseUnfitForDB(headerRaw, 2, error))) {
        if (!forUs)
            return false;
        // Without a field position no ERR can name the fault, so no answer is made.
        if (error.fieldPosition <= 0) {
            parserLog(Log::ERROR) << "Cannot create answer for error parsing message";
            return false;
        }
        error.segmentSequence = 1;
        error.segmentId = "MSH";
        error.severity = ErrorLevel::E;
        ack = createErrorAnswer(header, error);
        return false;
    }
    // Clears the out-parameters, which may hold a caller's earlier values, so a message for
    // another host leaves neither set.
    if (!forUs) {
        message.reset();
        ack.reset();
        return false;
    }

    // Each header check fails through this helper. It answers with one ERR naming the given MSH
    // field and returns false, so a check can return it directly.
    auto headerError = [&](int field, ErrorCode code) {
        ErrorInfo record;
        record.fieldPosition = field;
        record.segmentSequence = 1;
        record.segmentId = "MSH";
        record.errorCode = code;
        record.severity = ErrorLevel::E;
        ack = createErrorAnswer(header, record);
        return false;
    };
    // A version mismatch names MSH-12 and is therefore answered as a rejection.
    if (header->version() != version())
        return headerError(12, ErrorCode::UnsupportedVersionId);

    const MsgType type = header->type();
    bool allowed = false;
    // Incoming orders are taken only where the host enables their type; responses and
    // acknowledgements are always read. A type createMessage lacks for this version leaves the
    // message empty and is refused at MSH-9.
    switch (type) {
    case MsgType::ORM: allowed = m_host.inOrm(); break;
    case MsgType::OMI: allowed = m_host.inOmi(); break;
    case MsgType::OMG: allowed = m_host.inOmg(); break;
    case MsgType::ORR:
    case MsgType::ORI:
    case MsgType::ORG:
    case MsgType::ACK: allowed = true; break;
    default: break;
    }
    if (allowed)
        message = createMessage(type);
    if (!message)
        return headerError(9, ErrorCode::UnsupportedMessageType);

    std::vector<std::shared_ptr<Segment>> segments;
    segments.reserve(static_cast<std::size_t>(segmentTexts.size()));
    segments.push_back(header);

    const QTextCodec* codec = charsetToCodec(header->charset(), m_host);
    if (!codec) {
        parserLog(Log::ERROR) << "Cannot parse message from unsupported charset " << header->charset();
        // The sender's character set has no codec, so the answer is switched to UTF-8 to be
        // writable. The helper's false result is not needed, since false is returned below.
        headerError(18, ErrorCode::ApplicationInternalError);
        if (ack)
            ack->header()->setCharset(QStringLiteral("UTF-8"));
        return false;
    }

    // Bytes that are not text in the message's character set are refused,
    // never kept as replacement characters.
    for (int n = 1; n <= segmentTexts.size(); ++n) {
        const QByteArray& segmentText = segmentTexts.at(n - 1);
        // Every segment is checked before any is parsed, so no field is read with replacement
        // characters. Example: a bad byte in PID-5 of segment 3 answers PID, sequence 3, field 5,
        // with MSA text "Field PID-5 is not valid UTF-8 text".
        const int field = fieldWithInvalidText(segmentText, separators.field, n == 1, codec);
        if (field == 0)
            continue;
        parserLog(Log::ERROR) << "HL7 field " << segmentText.left(3) << "-" << field << " is not valid "
                              << codec->name() << " text";
        ErrorInfo invalid;
        invalid.segmentId = segmentText.left(3);
        invalid.segmentSequence = n;
        invalid.fieldPosition = field;
        invalid.errorCode = ErrorCode::DataTypeError;
        invalid.severity = ErrorLevel::E;
        ack = createErrorAnswer(header, invalid);
        // createErrorAnswer gives null when the sender asks for no answer, so the text is set only
        // on an existing answer.
        if (ack)
            ack->msa()->setText(QStringLiteral("Field %1-%2 is not valid %3 text")
                                    .arg(QString::fromLatin1(invalid.segmentId))
                                    .arg(field)
                                    .arg(QString::fromLatin1(codec->name())));
        return false;
    }

    bool refused = false;
    for (int n = 2; n <= segmentTexts.size(); ++n) {
        const QByteArray& segmentText = segmentTexts.at(n - 1);
        // Three bytes or fewer hold at most the id, leaving no fields after mid(4), so the segment
        // is refused as missing its fields.
        if (segmentText.size() <= 3) {
            parserLog(Log::ERROR) << "Cannot parse HL7 message. Segment number " << n << " very small";
            error.segmentSequence = n;
            error.errorCode = ErrorCode::RequiredFieldMissing;
            error.severity = ErrorLevel::E;
            ack = createErrorAnswer(header, error);
            return false;
        }
        // The version's factory picks the class by the three-byte id; an id without a class gives
        // an unparsed segment that validated may set aside.
        std::shared_ptr<Segment> segment = createSegment(std::string_view(segmentText.constData(), 3));
        if (!segment)
            return false;
        SegmentRaw raw;
        ErrorInfo segmentError;
        bool unreadable = false;
        try {
            // mid(4) skips the id and its separator, so raw field 1 is the segment's field 1.
            raw.parseFromData(segmentText.mid(4), separators);
        } catch (const std::exception& exception) {
            parserLog(Log::ERROR) << "Critical message parsing error: " << exception.what();
            segmentError.fieldPosition = fieldWithOpenEscape(segmentText, separators, false);
            segmentError.errorCode = ErrorCode::DataTypeError;
            segmentError.severity = ErrorLevel::E;
            unreadable = true;
        }
        // The checks stop at the first failure, so segmentError names a single cause: an open
        // escape, a value the database cannot keep, or the segment's own parse.
        if (unreadable || refuseUnfitForDB(raw, 1, segmentError) || !segment->parse(raw, segmentError, codec)) {
            refused = true;
            segmentError.segmentId = segmentText.left(3);
            segmentError.segmentSequence = n;
            // The first refusal builds the answer and each later one adds its own ERR, so one
            // answer lists every refused segment. When the sender wants no answer, each call again
            // returns nothing.
            if (!ack) {
                ack = createErrorAnswer(header, segmentError);
            } else {
                std::shared_ptr<ERR> err = createError();
                err->addError(segmentError);
                ack->addSegment(err);
            }
        }
        segments.push_back(std::move(segment));
    }
    // Refused also when the sender wants no answer.
    if (refused)
        return false;

    // Every segment has been read here; only their order and presence are left to check.
    message = validated(std::move(segments), error);
    if (!message) {
        ack = createErrorAnswer(header, error);
        return false;
    }

    // A commit accept (CA) is made only when the accept type is AL or SU; otherwise no answer is
    // set here.
    if (header->transportAck() == AckType::AL || header->transportAck() == AckType::SU) {
        ack = std::make_shared<MessageACK>(version());
        ack->addSegment(MSA::create(AckCode::CA, header->messageId(), ErrorCode::MessageAccepted, QString()));
        // Unlike the error answer, the sender named is this host's service identifier, since the
        // received receiver may be empty.
        ack->createHeader(m_host.serviceIdentifier(), header->sender(),
                          header->charset().isEmpty() ? m_host.encoding() : header->charset(), header);
    }
    return true;
}

QByteArray HL7Converter::encode(std::shared_ptr<Message> message, const Separators* separators) const
{
    // A message without a header gets one from this host, with no receiver and the host's
    // encoding.
    if (!message->header())
        message->createHeader(m_host.serviceIdentifier(), QString(), m_host.encoding(), nullptr);
    const Separators defaults;
    const Separators& used = separators ? *separators : defaults;
    std::shared_ptr<MSH> header = message->header();
    QTextCodec* codec = charsetToCodec(header->charset(), m_host);
    if (!codec) {
        parserLog(Log::ERROR) << "Cannot encode message. Codec for '" << header->charset() << "' is not support.";
        return QByteArray();
    }
    QByteArray frame;
    frame.append(m_host.startByte());
    // No id is added before the header's bytes, unlike the segments below, which get theirs from
    // encodedId.
    frame.append(header->encode(used));
    // Only segments() are framed; set-aside segments are kept in the database form but never sent.
    for (const std::shared_ptr<Segment>& segment : message->segments()) {
        // The separator goes before each segment, so none follows the last one before the end
        // byte.
        frame.append(m_host.segmentSeparator());
        frame.append(segment->encodedId());
        frame.append(segment->encode(codec).encode(used));
    }
    frame.append(m_host.endByte());
    return frame;
}

std::shared_ptr<Message> HL7Converter::validated(std::vector<std::shared_ptr<Segment>> segments,
                                                ErrorInfo& error) const
{
    // Only what no grammar here reads is set aside: the senders' own
    // Z-segments and unknown ids, and diagnoses. A known segment out of
    // place is still refused.
    auto setAsideIfRefused = [](SegmentId id) { return id == SegmentId::Unknown || id == SegmentId::DG1; };
    // Example: MSH, PID, an unknown ZXY and ORC, refused at sequence 3, sets ZXY aside and retries
    // MSH, PID and ORC on a new message. Each pass removes one segment or returns, so the loop
    // ends.
    auto header = segments.empty() ? nullptr : std::dynamic_pointer_cast<MSH>(segments.front());
    if (!header)
        return nullptr;
    std::vector<std::shared_ptr<Segment>> setAside;
    for (;;) {
        // A fresh message each time: a refusal leaves the last one half filled.
        std::shared_ptr<Message> message = createMessage(header->type());
        if (!message)
            return nullptr;
        ErrorInfo refusal;
        // A copy is validated so that a refusal leaves the list whole for the next pass.
        if (message->validateSegments(std::vector<std::shared_ptr<Segment>>(segments), refusal)) {
            message->keepUnknownSegments(std::move(setAside));
            return message;
        }
        if (refusal.errorCode == ErrorCode::MessageAccepted) {
            // Every segment was in place but some the message type needs
            // never came: the refusal names the end of the message.
            refusal.errorCode = ErrorCode::SegmentSequenceError;
            refusal.severity = ErrorLevel::E;
            refusal.segmentSequence = static_cast<int>(segments.size());
            refusal.segmentId = segments.back()->encodedId();
            error = refusal;
            return nullptr;
        }
        // segmentSequence counts from 1 with MSH as 1, so position indexes segments; position 0,
        // the header, is never set aside.
        const int position = refusal.segmentSequence - 1;
        // Any other code, a sequence outside the list or a segment some grammar reads makes this
        // refusal final.
        if (refusal.errorCode != ErrorCode::SegmentSequenceError || position <= 0
            || position >= static_cast<int>(segments.size()) || !setAsideIfRefused(segments[position]->id())) {
            error = refusal;
            return nullptr;
        }
        setAside.push_back(segments[position]);
        segments.erase(segments.begin() + position);
    }
}

QString HL7Converter::encodeToDB(std::shared_ptr<Message> message) const
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    if (!utf8) {
        parserLog(Log::ERROR) << "Cannot get UTF-8 text codec for encode to DB";
        return QString();
    }
    std::shared_ptr<MSH> header = message->header();
    if (!header)
        return QString();
    // Each segment is its three-byte id followed by its database-form fields in UTF-8, whatever
    // the message's character set.
    QString text = QString::fromLatin1(header->encodedId()) + header->encode(utf8).encodeDB();
    for (const std::shared_ptr<Segment>& segment : message->segments())
        text += EOT + QString::fromLatin1(segment->encodedId()) + segment->encode(utf8).encodeDB();
    // Set-aside segments follow the message's own, so decodeFromDB hands them to validated at the
    // end of the list.
    for (const std::shared_ptr<Segment>& segment : message->unknownSegments())
        text += EOT + QString::fromLatin1(segment->encodedId()) + segment->encode(utf8).encodeDB();
    return text;
}

std::shared_ptr<Message> HL7Converter::decodeFromDB(const QString& text) const
{
    QTextCodec* utf8 = QTextCodec::codecForName("UTF-8");
    if (!utf8) {
        parserLog(Log::ERROR) << "Cannot get UTF-8 text codec for decode from DB";
        return nullptr;
    }
    // split always yields at least one part, so once every part is read, segments.front() below
    // has an element.
    const QList<QByteArray> segmentTexts = text.toUtf8().split(0x04);
    ErrorInfo error;
    std::vector<std::shared_ptr<Segment>> segments;
    for (const QByteArray& segmentText : segmentTexts) {
        SegmentRaw raw;
        raw.parseDB(segmentText.mid(3));
        // A text shorter than three bytes gives a shorter id instead of reading past its end.
        std::shared_ptr<Segment> segment = createSegment(std::string_view(segmentText.constData(), std::min(3, segmentText.size())));
        if (!segment || !segment->parse(raw, error, utf8))
            return nullptr;
        segments.push_back(std::move(segment));
    }
    auto header = std::dynamic_pointer_cast<MSH>(segments.front());
    // A message stored by another version's converter is not decoded here.
    if (!header || header->version() != version())
        return nullptr;
    // The stored list is fitted to the grammar again, setting aside any segment it refuses as
    // before.
    return validated(std::move(segments), error);
}
