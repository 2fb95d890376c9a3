/*
 * Reads the MSH header from a raw field tree and writes it back, both as wire text and as a raw
 * tree for storage. The host overload picks a codec from the link and MSH-18, then runs the codec
 * overload. That overload checks the fields one by one and stops at the first failure, naming the
 * field and error code in error. Fields read before a failure stay set, so the control id is
 * available for the refusal.
 */
#include "hl7/model/MSH.h"

#include <QTextCodec>

#include <stdexcept>

namespace hl7 {

namespace {

// MSH-n sits at entry n-2 of the raw tree; null when missing.
const Field* mshField(const SegmentRaw& raw, int n)
{
    // The tree leaves out MSH-1, so MSH-2 is entry 0 and MSH-3 is entry 1; an n below 2 wraps to a
    // huge index and reads as missing.
    const std::size_t index = static_cast<std::size_t>(n - 2);
    if (index >= raw.fields.size() || raw.fields[index].empty())
        return nullptr;
    return &raw.fields[index].front();
}

bool fail(ErrorInfo& error, int field, ErrorCode code)
{
    error.fieldPosition = field;
    error.errorCode = code;
    return false;
}

struct TypeRow
{
    MsgType type;
    const char* code;
    const char* event;
    const char* structure;
};
// Each supported order type with its code, trigger event and structure. MSH-9 must match the code
// and the event, and also the structure when one is given.
const TypeRow messageTypes[] = {
    {MsgType::ORM, "ORM", "O01", "ORM_O01"}, {MsgType::OMI, "OMI", "O23", "OMI_O23"},
    {MsgType::OMG, "OMG", "O19", "OMG_O19"}, {MsgType::ORR, "ORR", "O02", "ORR_O02"},
    {MsgType::ORI, "ORI", "O24", "ORI_O24"}, {MsgType::ORG, "ORG", "O20", "ORG_O20"},
};

} // namespace

void parseMessageType(const std::vector<Component>& components, MsgType& type, QByteArray& triggerEvent,
                      QByteArray& messageStructure)
{
    if (components.size() < 2)
        throw std::out_of_range("MSH-9 has fewer than two components");
    triggerEvent = components[1].value;
    // The structure is kept only when there are exactly three components; with four or more it is
    // cleared, and then no table row matches.
    if (components.size() == 3)
        messageStructure = components[2].value;
    else
        messageStructure.clear();
    const QByteArray& code = components[0].value;
    // ACK is accepted with any trigger event. Example: ORM^O01 gives ORM, OMI^O23^OMI_O23 gives
    // OMI, and ORM^O02 gives None.
    if (code == "ACK") {
        type = MsgType::ACK;
        return;
    }
    for (const TypeRow& row : messageTypes)
        if (code == row.code && triggerEvent == row.event
            && (components.size() < 3 || messageStructure == row.structure)) {
            type = row.type;
            return;
        }
    type = MsgType::None;
}

MSH::MSH()
    : Segment(SegmentId::MSH)
{
}

bool MSH::parse(const SegmentRaw& raw, ErrorInfo& error, const Hl7Host& host)
{
    // The control id is taken first: whatever else is wrong with the header,
    // the refusal names the message it refuses.
    if (const Field* id = mshField(raw, 10))
        m_messageId = id->value;
    // The link's own codec, asked for with an empty charset name; it may be null.
    const QTextCodec* codec = charsetToCodec(QString(), host);
    const Field* charset = mshField(raw, 18);
    if (!charset) {
        m_charset.clear();
        return parse(raw, error, codec);
    }
    if (!codec)
        // Without a codec of the link MSH-18 cannot be read at all.
        return fail(error, 18, ErrorCode::TableValueNotFound);
    // MSH-18 is decoded with the link's codec. If the named set has a codec of its own, that codec
    // reads the rest; otherwise the link's codec stays.
    m_charset = codec->toUnicode(charset->value);
    if (const QTextCodec* own = charsetToCodec(m_charset, host))
        codec = own;
    return parse(raw, error, codec);
}

bool MSH::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    if (const Field* id = mshField(raw, 10))
        m_messageId = id->value;
    const Field* field = mshField(raw, 15);
    // parseAckType throws on a value it does not know, and the field is then reset and refused; a
    // missing MSH-15 or MSH-16 reads as None.
    try {
        m_transportAck = field ? parseAckType(field->value) : AckType::None;
    } catch (...) {
        m_transportAck = AckType::None;
        return fail(error, 15, ErrorCode::TableValueNotFound);
    }
    field = mshField(raw, 16);
    try {
        m_processingAck = field ? parseAckType(field->value) : AckType::None;
    } catch (...) {
        m_processingAck = AckType::None;
        return fail(error, 16, ErrorCode::TableValueNotFound);
    }

    if (!(field = mshField(raw, 3)))
        return fail(error, 3, ErrorCode::RequiredFieldMissing);
    // Applications in HD form (RIS1^1.2.3.4^ISO) are known by their
    // namespace id.
    auto namespaceId = [](const Field& hd) {
        // The sender and receiver are decoded as UTF-8 rather than with codec, which is why they
        // can be read before the codec check below.
        return QString::fromUtf8(hd.components.empty() ? hd.value : hd.components.front().value);
    };
    m_sender = namespaceId(*field);
    if (!(field = mshField(raw, 5)))
        return fail(error, 5, ErrorCode::RequiredFieldMissing);
    m_receiver = namespaceId(*field);

    if (!(field = mshField(raw, 7)))
        return fail(error, 7, ErrorCode::RequiredFieldMissing);
    if (!codec)
        // The link names no codec and MSH-18 none that is known: nothing in
        // the message can be read.
        return fail(error, 18, ErrorCode::ApplicationInternalError);
    m_time = parseDateTime(codec->toUnicode(field->value));
    if (!m_time.isValid()) {
        parserLog(Log::ERROR) << "HL7 message date is not valid";
        return fail(error, 7, ErrorCode::DataTypeError);
    }
    // Clocks of real senders run ahead a little.
    constexpr int toleratedAheadSecs = 600;
    // Example: at 12:00:00, a message stamped 12:10:00 passes and one stamped 12:10:01 is refused;
    // QDateTime compares the instants whatever their time zones.
    if (QDateTime::currentDateTime().addSecs(toleratedAheadSecs) < m_time) {
        parserLog(Log::ERROR) << "Parse HL7 message in future created";
        return fail(error, 7, ErrorCode::TableValueNotFound);
    }

    if (!(field = mshField(raw, 9)))
        return fail(error, 9, ErrorCode::RequiredFieldMissing);
    try {
        // Fewer than two components throw and count as a missing MSH-9; a type that is read but
        // not supported is refused by the next check.
        parseMessageType(field->components, m_type, m_triggerEvent, m_messageStructure);
    } catch (const std::out_of_range&) {
        return fail(error, 9, ErrorCode::RequiredFieldMissing);
    }
    if (m_type == MsgType::None) {
        parserLog(Log::ERROR) << "unsupported HL7 message type";
        return fail(error, 9, ErrorCode::UnsupportedMessageType);
    }

    if (!(field = mshField(raw, 10)))
        return fail(error, 10, ErrorCode::RequiredFieldMissing);
    m_messageId = field->value;

    // Only P, D and T are taken; any other MSH-11 value leaves the mode as it was, and a missing
    // field sets None.
    if ((field = mshField(raw, 11))) {
        const QByteArray mode = field->components.empty() ? field->value : field->components.front().value;
        if (mode == "P")
            m_processingMode = ProcessingMode::P;
        else if (mode == "D")
            m_processingMode = ProcessingMode::D;
        else if (mode == "T")
            m_processingMode = ProcessingMode::T;
    } else {
        m_processingMode = ProcessingMode::None;
    }

    // The stored form is read with this form alone: MSH-18 must come back
    // with it, or a restored order would lose its character set.
    if ((field = mshField(raw, 18)))
        m_charset = codec->toUnicode(field->value);

    // The version is checked last, so a refusal for it comes after every other field is stored.
    // Only 2.3.1 and 2.5.1 are accepted, and the text is kept either way.
    if (!(field = mshField(raw, 12)))
        return fail(error, 12, ErrorCode::UnsupportedVersionId);
    m_versionText = QString::fromUtf8(field->value);
    if (m_versionText == QLatin1String("2.3.1"))
        m_version = ProtocolVersion::V231;
    else if (m_versionText == QLatin1String("2.5.1"))
        m_version = ProtocolVersion::V251;
    else {
        m_version = ProtocolVersion::None;
        return fail(error, 12, ErrorCode::UnsupportedVersionId);
    }
    return true;
}

Field MSH::encodeMessageType() const
{
    std::vector<Component> components;
    const QString code = toString(m_type);
    if (code.isEmpty())
        return Field(std::move(components));
    components.emplace_back(code.toLatin1());
    components.emplace_back(m_triggerEvent);
    if (!m_messageStructure.isEmpty())
        components.emplace_back(m_messageStructure);
    return Field(std::move(components));
}

QByteArray MSH::encode(const Separators& separators) const
{
    // Every value is escaped: a received sender or control id written back
    // into an answer must not end the frame or add a field.
    auto value = [&](const QByteArray& bytes) { return Field(bytes).encode(separators); };
    const QByteArray bar(1, separators.field);
    QByteArray text("MSH");
    text += bar;
    text += separators.component;
    text += separators.repetition;
    text += separators.escape;
    text += separators.subcomponent;
    text += bar + value(m_sender.toLatin1());
    // Each doubled separator leaves the field between empty: MSH-4 here, then MSH-6 and MSH-8.
    // MSH-9 is already a component tree and is encoded directly.
    text += bar + bar + value(m_receiver.toLatin1());
    text += bar + bar + value(encodeTS(m_time).toLatin1());
    text += bar + bar + encodeMessageType().encode(separators);
    text += bar + value(m_messageId);
    text += bar + value(toString(m_processingMode).toLatin1());
    // An unsupported version is written back as the text that was received.
    text += bar + value((m_version == ProtocolVersion::None ? m_versionText : toString(m_version)).toLatin1());
    // The tail is written only when an acknowledgement or a charset is set. MSH-13 and MSH-14 are
    // left empty, then MSH-15 and MSH-16 follow, and MSH-18 comes after an empty MSH-17 only when
    // there is a charset.
    if (m_transportAck != AckType::None || m_processingAck != AckType::None || !m_charset.isEmpty()) {
        text += bar + bar + bar + value(toString(m_transportAck).toLatin1());
        text += bar + value(toString(m_processingAck).toLatin1());
        if (!m_charset.isEmpty())
            text += bar + bar + value(hl7CharsetName(m_charset).toLatin1());
    }
    return text;
}

SegmentRaw MSH::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    // Seventeen entries hold MSH-2 through MSH-18; put adds one repetition to field n, and MSH-2
    // and the unset fields stay empty.
    raw.fields.resize(17);
    auto put = [&](int n, const QString& text) { raw.fields[n - 2].emplace_back(codec->fromUnicode(text)); };
    put(3, m_sender);
    put(5, m_receiver);
    put(7, encodeTS(m_time));
    raw.fields[9 - 2].push_back(encodeMessageType());
    put(10, QString::fromUtf8(m_messageId));
    put(11, toString(m_processingMode));
    put(12, toString(m_version));
    put(15, toString(m_transportAck));
    put(16, toString(m_processingAck));
    put(18, m_charset);
    return raw;
}

} // namespace hl7
