#include "hl7/model/HL7Message.h"

#include "hl7/model/MSH.h"

#include <QUuid>

namespace hl7 {

Message::Message(MsgType type, ProtocolVersion version)
    : m_type(type)
    , m_version(version)
{
}

Message::~Message() = default;

void Message::createHeader(const QString& sender, const QString& receiver, const QString& charset,
                           std::shared_ptr<MSH> answered)
{
    auto header = std::make_shared<MSH>();
    header->m_sender = sender;
    header->m_receiver = receiver;
    header->m_time = QDateTime::currentDateTimeUtc();
    // MSH-10 holds at most 20 characters: ten bytes of a random UUID in hex.
    header->m_messageId = QUuid::createUuid().toRfc4122().left(10).toHex().toUpper();
    header->m_charset = charset;
    header->m_version = m_version;
    header->m_type = m_type;
    // MSH-11 is required: an answer runs in the mode of what it answers,
    // anything else (and an answer to a message without one) as production.
    header->m_processingMode =
        answered && answered->m_processingMode != ProcessingMode::None ? answered->m_processingMode : ProcessingMode::P;
    if (m_type == MsgType::ACK) {
        // ACK^<trigger of the answered message>^ACK
        if (answered)
            header->m_triggerEvent = answered->m_triggerEvent;
        header->m_messageStructure = "ACK";
    } else if (m_type != MsgType::None) {
        static const char* const events[] = {"O01", "O02", "O23", "O24", "O19", "O20"};
        const int index = static_cast<int>(m_type);
        if (index >= 0 && index < 6) {
            header->m_triggerEvent = events[index];
            if (m_version == ProtocolVersion::V251)
                header->m_messageStructure = toString(m_type).toLatin1() + '_' + header->m_triggerEvent;
        }
    }
    m_header = std::move(header);
}

} // namespace hl7
