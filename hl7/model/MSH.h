#pragma once

#include "hl7/model/Segment.h"

#include <QDateTime>

class Hl7Host;

namespace hl7 {

// The message header: sender, receiver, time, type, version, control id,
// processing id, wanted acknowledgements and character set.
class MSH : public Segment
{
public:
    MSH();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    // Chooses the codec from MSH-18 and the link, then reads the header.
    bool parse(const SegmentRaw& raw, ErrorInfo& error, const Hl7Host& host);
    // The complete wire text, from "MSH" through the last written field.
    QByteArray encode(const Separators& separators) const;
    // The header as a raw tree, for the database text form.
    SegmentRaw encode(QTextCodec* codec) const override;
    Field encodeMessageType() const;

    MsgType type() const { return m_type; }
    QByteArray triggerEvent() const { return m_triggerEvent; }
    QByteArray messageStructure() const { return m_messageStructure; }
    ProtocolVersion version() const { return m_version; }
    QString versionText() const { return m_versionText; }
    AckType transportAck() const { return m_transportAck; }
    AckType processingAck() const { return m_processingAck; }
    QString charset() const { return m_charset; }
    QDateTime time() const { return m_time; }
    QByteArray messageId() const { return m_messageId; }
    QString sender() const { return m_sender; }
    QString receiver() const { return m_receiver; }
    ProcessingMode processingMode() const { return m_processingMode; }

    void setCharset(const QString& charset) { m_charset = charset; }
    void setTransportAck(AckType type) { m_transportAck = type; }
    void setProcessingAck(AckType type) { m_processingAck = type; }
    void setProcessingMode(ProcessingMode mode) { m_processingMode = mode; }

private:
    friend class Message;

    MsgType m_type = MsgType::None;
    QByteArray m_messageStructure;
    ProtocolVersion m_version = ProtocolVersion::None;
    AckType m_transportAck = AckType::None;
    AckType m_processingAck = AckType::None;
    QString m_charset;
    QString m_versionText;
    QDateTime m_time;
    QByteArray m_messageId;
    QString m_sender;
    QString m_receiver;
    ProcessingMode m_processingMode = ProcessingMode::None;
    QByteArray m_triggerEvent;
};

// Reads MSH-9; throws std::out_of_range for fewer than two components.
void parseMessageType(const std::vector<Component>& components, MsgType& type, QByteArray& triggerEvent,
                      QByteArray& messageStructure);

} // namespace hl7
