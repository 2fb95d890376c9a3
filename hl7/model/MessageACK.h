#pragma once

#include "hl7/model/ERR.h"
#include "hl7/model/HL7Message.h"
#include "hl7/model/MSA.h"

namespace hl7 {

// The general acknowledgement: a header, one MSA and any number of ERRs.
class MessageACK : public Message
{
public:
    explicit MessageACK(ProtocolVersion version);

    bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) override;
    // The MSA first (when set), then the ERRs.
    std::vector<std::shared_ptr<Segment>> segments() const override;

    // An MSA replaces the one held, an ERR is appended; anything else is
    // refused with a warning.
    void addSegment(std::shared_ptr<Segment> segment);
    void addError(std::shared_ptr<ERR> error);

    std::shared_ptr<MSA> msa() const { return m_msa; }
    std::vector<std::shared_ptr<ERR>> errors() const { return m_errors; }

private:
    std::shared_ptr<MSA> m_msa;
    std::vector<std::shared_ptr<ERR>> m_errors;
};

} // namespace hl7
