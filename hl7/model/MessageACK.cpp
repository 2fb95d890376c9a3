/*
 * Checks the segment order of a received general acknowledgement and builds one for sending. The
 * MSA and the ERRs are held apart from the header, which goes to the base class.
 */
#include "hl7/model/MessageACK.h"

#include "hl7/model/MSH.h"

namespace hl7 {

MessageACK::MessageACK(ProtocolVersion version)
    : Message(MsgType::ACK, version)
{
}

// The accepted order is the MSH first, any SFTs before the MSA, at most one MSA, then ERRs.
// Anything else, a second MSH included, is refused at its 1-based position. An MSA is not
// required, so an MSH alone passes. Example: MSH, MSA, ERR, ERR passes; MSH, ERR fails at 2.
bool MessageACK::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    bool headerSeen = false;
    bool msaSeen = false;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::shared_ptr<Segment>& segment = segments[i];
        const SegmentId id = segment->id();
        if (id == SegmentId::MSH && !headerSeen) {
            setHeader(std::dynamic_pointer_cast<MSH>(segment));
            headerSeen = true;
        } else if (id == SegmentId::MSA && headerSeen && !msaSeen) {
            m_msa = std::dynamic_pointer_cast<MSA>(segment);
            msaSeen = true;
        } else if (id == SegmentId::ERR && msaSeen) {
            m_errors.push_back(std::dynamic_pointer_cast<ERR>(segment));
        } else if (id == SegmentId::SFT && !msaSeen) {
            continue;
        } else {
            error.segmentSequence = static_cast<int>(i) + 1;
            error.errorCode = ErrorCode::SegmentSequenceError;
            error.severity = ErrorLevel::E;
            return false;
        }
    }
    return true;
}

std::vector<std::shared_ptr<Segment>> MessageACK::segments() const
{
    std::vector<std::shared_ptr<Segment>> list;
    // An ACK without MSA is written without one rather than with a hole.
    if (m_msa)
        list.push_back(m_msa);
    // ERRs follow in the order they were received or added.
    list.insert(list.end(), m_errors.begin(), m_errors.end());
    return list;
}

// A segment whose id is MSA or ERR but whose object is of another type falls through to the
// warning and is not kept.
void MessageACK::addSegment(std::shared_ptr<Segment> segment)
{
    if (!segment)
        return;
    if (segment->id() == SegmentId::MSA) {
        if (auto msa = std::dynamic_pointer_cast<MSA>(segment)) {
            m_msa = std::move(msa);
            return;
        }
    } else if (segment->id() == SegmentId::ERR) {
        if (auto err = std::dynamic_pointer_cast<ERR>(segment)) {
            m_errors.push_back(std::move(err));
            return;
        }
    }
    parserLog(Log::WARN) << "Attempt add segment " << toString(segment->id()) << " to MSA is unsupported";
}

void MessageACK::addError(std::shared_ptr<ERR> error)
{
    if (error)
        m_errors.push_back(std::move(error));
}

} // namespace hl7
