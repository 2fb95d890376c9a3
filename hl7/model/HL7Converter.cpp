#include "hl7/model/HL7Converter.h"

#include "hl7/v231/ConverterV231.h"
#include "hl7/v251/ConverterV251.h"
#include "settings/Hl7Host.h"

#include <QTextCodec>

#include <exception>

using namespace hl7;

namespace {

const QChar EOT(0x04);

// Where the header's fields start, after the encoding characters read from
// the first segment.
int readSeparators(const QByteArray& first, Separators& separators)
{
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

bool answeredByReject(int fieldPosition) { return fieldPosition == 9 || fieldPosition == 11 || fieldPosition == 12; }

// A value the database text form cannot keep is refused where it comes in,
// rather than stored changed.
bool refuseUnfitForDB(const SegmentRaw& raw, int firstFieldNumber, ErrorInfo& error)
{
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

bool HL7Converter::isAcknowledgement(const QByteArray& data) const
{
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
    if (header.fields.size() <= messageType || header.fields[messageType].empty())
        return false;
    const Field& field = header.fields[messageType].front();
    const QByteArray& code = field.components.empty() ? field.value : field.components.front().value;
    return code == "ACK";
}

std::shared_ptr<MessageACK> HL7Converter::createErrorAnswer(std::shared_ptr<MSH> header,
                                                            const ErrorInfo& error) const
{
    const AckType accept = header->transportAck();
    const AckType application = header->processingAck();
    const bool reject = answeredByReject(error.fieldPosition);
    AckCode code;
    if (accept == AckType::NE || accept == AckType::SU)
        return nullptr;
    if (accept == AckType::AL || accept == AckType::ER || application != AckType::None)
        code = reject ? AckCode::CR : AckCode::CE;
    else
        code = reject ? AckCode::AR : AckCode::AE;

    auto ack = std::make_shared<MessageACK>(version());
    ack->addSegment(MSA::create(code, header->messageId(), error.errorCode, QString()));
    std::shared_ptr<ERR> err = createError();
    err->addError(error);
    ack->addSegment(err);
    ack->createHeader(header->receiver(), header->sender(), header->charset(), header);
    return ack;
}

bool HL7Converter::parse(const QByteArray& data, std::shared_ptr<Message>& message,
                         std::shared_ptr<MessageACK>& ack) const
{
    QList<QByteArray> segmentTexts = data.split(m_host.segmentSeparator());
    if (!segmentTexts.isEmpty() && segmentTexts.last().isEmpty())
        segmentTexts.removeLast();
    if (segmentTexts.isEmpty() || !segmentTexts.first().startsWith("MSH")) {
        parserLog(Log::ERROR) << "Unsupported first HL7 segment";
        return false;
    }
    const QByteArray& first = segmentTexts.first();
    if (first.size() < 7) {
        parserLog(Log::ERROR) << "Cannot parse HL7 message. First segment very small";
        return false;
    }

    Separators separators;
    const int start = readSeparators(first, separators);
    std::shared_ptr<MSH> header = std::dynamic_pointer_cast<MSH>(createSegment(std::string_view(first.constData(), 3)));
    ErrorInfo error;
    SegmentRaw headerRaw;
    try {
        headerRaw.parseFromData(first.mid(start), separators);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Critical message parsing error: " << exception.what();
        return false;
    }
    const bool headerRead = header->parse(headerRaw, error, m_host);
    const bool forUs = header->receiver().isEmpty() || header->receiver() == m_host.serviceIdentifier();
    if (!headerRead || (forUs && refuseUnfitForDB(headerRaw, 2, error))) {
        if (!forUs)
            return false;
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
    if (!forUs) {
        message.reset();
        ack.reset();
        return false;
    }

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
    if (header->version() != version())
        return headerError(12, ErrorCode::UnsupportedVersionId);

    const MsgType type = header->type();
    bool allowed = false;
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
        headerError(18, ErrorCode::ApplicationInternalError);
        if (ack)
            ack->header()->setCharset(QStringLiteral("UTF-8"));
        return false;
    }

    for (int n = 2; n <= segmentTexts.size(); ++n) {
        const QByteArray& segmentText = segmentTexts.at(n - 1);
        if (segmentText.size() <= 3) {
            parserLog(Log::ERROR) << "Cannot parse HL7 message. Segment number " << n << " very small";
            error.segmentSequence = n;
            error.errorCode = ErrorCode::RequiredFieldMissing;
            error.severity = ErrorLevel::E;
            ack = createErrorAnswer(header, error);
            return false;
        }
        std::shared_ptr<Segment> segment = createSegment(std::string_view(segmentText.constData(), 3));
        if (!segment)
            return false;
        SegmentRaw raw;
        try {
            raw.parseFromData(segmentText.mid(4), separators);
        } catch (const std::exception& exception) {
            parserLog(Log::ERROR) << "Critical message parsing error: " << exception.what();
            return false;
        }
        ErrorInfo segmentError;
        if (refuseUnfitForDB(raw, 1, segmentError) || !segment->parse(raw, segmentError, codec)) {
            segmentError.segmentId = segmentText.left(3);
            segmentError.segmentSequence = n;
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
    if (ack)
        return false;

    if (!message->validateSegments(std::move(segments), error)) {
        ack = createErrorAnswer(header, error);
        return false;
    }

    if (header->transportAck() == AckType::AL || header->transportAck() == AckType::SU) {
        ack = std::make_shared<MessageACK>(version());
        ack->addSegment(MSA::create(AckCode::CA, header->messageId(), ErrorCode::MessageAccepted, QString()));
        ack->createHeader(m_host.serviceIdentifier(), header->sender(),
                          header->charset().isEmpty() ? m_host.encoding() : header->charset(), header);
    }
    return true;
}

QByteArray HL7Converter::encode(std::shared_ptr<Message> message, const Separators* separators) const
{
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
    frame.append(header->encode(used));
    for (const std::shared_ptr<Segment>& segment : message->segments()) {
        frame.append(m_host.segmentSeparator());
        frame.append(segment->encodedId());
        frame.append(segment->encode(codec).encode(used));
    }
    frame.append(m_host.endByte());
    return frame;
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
    QString text = QString::fromLatin1(header->encodedId()) + header->encode(utf8).encodeDB();
    for (const std::shared_ptr<Segment>& segment : message->segments())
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
    const QList<QByteArray> segmentTexts = text.toUtf8().split(0x04);
    ErrorInfo error;
    std::vector<std::shared_ptr<Segment>> segments;
    for (const QByteArray& segmentText : segmentTexts) {
        SegmentRaw raw;
        raw.parseDB(segmentText.mid(3));
        std::shared_ptr<Segment> segment = createSegment(std::string_view(segmentText.constData(), std::min(3, segmentText.size())));
        if (!segment || !segment->parse(raw, error, utf8))
            return nullptr;
        segments.push_back(std::move(segment));
    }
    auto header = std::dynamic_pointer_cast<MSH>(segments.front());
    if (!header || header->version() != version())
        return nullptr;
    std::shared_ptr<Message> message = createMessage(header->type());
    if (!message || !message->validateSegments(std::move(segments), error))
        return nullptr;
    return message;
}
