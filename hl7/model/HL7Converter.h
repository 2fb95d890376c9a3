#pragma once

#include "hl7/model/ERR.h"
#include "hl7/model/HL7Message.h"
#include "hl7/model/MessageACK.h"
#include "hl7/model/MSH.h"
#include "hl7/model/SegmentRaw.h"

#include <memory>
#include <string_view>

class Hl7Host;

// The gateway between the bytes of one HL7 link and the message objects:
// reads frames into messages (or into the error answer to send), writes
// messages into frames, and keeps messages in the database text form. One
// per host worker, used on that worker's thread only; keeps nothing between
// calls. The host record must outlive it.
class HL7Converter
{
public:
    // The converter for the host's version text; empty for any other text.
    static std::shared_ptr<HL7Converter> createParser(const Hl7Host& host);

    explicit HL7Converter(const Hl7Host& host);
    virtual ~HL7Converter();

    // The order response to a received order message, with its MSA and a new
    // header addressed to the sender; empty for any other message. A refusal
    // names its cause: `error` and `errorText` in the MSA and, where the
    // version has one, an ERR.
    virtual std::shared_ptr<hl7::Message> createAnswerMessage(hl7::AckCode code, hl7::ErrorCode error,
                                                              std::shared_ptr<hl7::Message> received,
                                                              const QString& errorText = QString()) const = 0;
    // The status message (ORC-1 SC) of a stored order, without header; empty
    // when the version or the stored order's type has none. `startDateTime`
    // is DICOM date-time text, read only when `addStartTime` is set.
    virtual std::shared_ptr<hl7::Message>
    createChangeStatusMessage(std::shared_ptr<hl7::Message> storedOrder, const QString& studyUid, bool addStartTime,
                              const QString& startDateTime, quint64 stepId, quint64 procedureId, quint64 orderId,
                              hl7::OrderStatus status) const = 0;

    virtual hl7::ProtocolVersion version() const = 0;
    // Never empty: an id without a class of the version gives an unparsed
    // segment.
    virtual std::shared_ptr<hl7::Segment> createSegment(std::string_view id) const = 0;
    // Empty when the version has no such message.
    virtual std::shared_ptr<hl7::Message> createMessage(hl7::MsgType type) const = 0;
    virtual std::shared_ptr<hl7::ERR> createError() const = 0;

    // Reads one message without its frame bytes. True when accepted (`ack`
    // then holds a commit acknowledgement or nothing); false otherwise, with
    // `ack` holding the error answer to send or nothing.
    bool parse(const QByteArray& data, std::shared_ptr<hl7::Message>& message,
               std::shared_ptr<hl7::MessageACK>& ack) const;
    // Whether MSH-9 of a received message names an acknowledgement, also
    // when the rest of the message cannot be read.
    bool isAcknowledgement(const QByteArray& data) const;
    // The MSA of a received acknowledgement of any version, also of one whose
    // header this link would refuse (peers answer in their own version); null
    // when there is none that can be read.
    std::shared_ptr<hl7::MSA> readAcknowledgement(const QByteArray& data) const;
    // The error answer the sender asked for, or empty.
    std::shared_ptr<hl7::MessageACK> createErrorAnswer(std::shared_ptr<hl7::MSH> header,
                                                       const hl7::ErrorInfo& error) const;
    // The frame bytes of a message; empty on failure. Null separators mean
    // the defaults.
    QByteArray encode(std::shared_ptr<hl7::Message> message, const hl7::Separators* separators) const;

    // The database text form: no separators, no escaping, always Unicode.
    QString encodeToDB(std::shared_ptr<hl7::Message> message) const;
    std::shared_ptr<hl7::Message> decodeFromDB(const QString& text) const;

protected:
    const Hl7Host& host() const { return m_host; }
    // A message of the header's type over the segments (MSH first). A
    // segment the grammar refuses that no grammar reads (a Z-segment, a
    // DG1) is set aside and kept with the message; null with `error` set
    // otherwise.
    std::shared_ptr<hl7::Message> validated(std::vector<std::shared_ptr<hl7::Segment>> segments,
                                            hl7::ErrorInfo& error) const;

private:
    const Hl7Host& m_host;
};
