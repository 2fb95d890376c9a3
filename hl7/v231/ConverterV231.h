/*
 * Declares the 2.3.1 converter: the HL7Converter overrides that pick this version's classes for
 * segments, messages, errors and answers, and report V231 as the version.
 */
#pragma once

#include "hl7/model/HL7Converter.h"

namespace hl7::v231 {

// The factories of HL7 version 2.3.1.
class ConverterV231 : public HL7Converter
{
public:
    explicit ConverterV231(const Hl7Host& host);

    std::shared_ptr<Message> createAnswerMessage(AckCode code, ErrorCode error, std::shared_ptr<Message> received,
                                                 const QString& errorText = QString()) const override;
    // Always gives null here; the parameters exist only to match the base signature.
    std::shared_ptr<Message> createChangeStatusMessage(std::shared_ptr<Message> storedOrder, const QString& studyUid,
                                                       bool addStartTime, const QString& startDateTime,
                                                       quint64 stepId, quint64 procedureId, quint64 orderId,
                                                       OrderStatus status) const override;

    // The same value is passed to the shared message factory in createMessage.
    ProtocolVersion version() const override { return ProtocolVersion::V231; }
    std::shared_ptr<Segment> createSegment(std::string_view id) const override;
    std::shared_ptr<Message> createMessage(MsgType type) const override;
    std::shared_ptr<hl7::ERR> createError() const override;
};

} // namespace hl7::v231
