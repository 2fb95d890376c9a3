#pragma once

#include "hl7/model/CommonHL7Internal.h"

#include <memory>
#include <vector>

namespace hl7 {

class MSH;
class Segment;

// A message: takes over the parsed segments of a received message and checks
// their order, or hands out the segments it will send. Used by one thread at
// a time; takes no locks.
class Message
{
public:
    Message(MsgType type, ProtocolVersion version);
    virtual ~Message();

    // Keeps the segments (MSH first) in the message's members and checks them
    // against its grammar; on refusal `error` names the segment (code 100).
    virtual bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) = 0;
    // The segments after the MSH, in the order they are written.
    virtual std::vector<std::shared_ptr<Segment>> segments() const = 0;

    MsgType type() const { return m_type; }
    ProtocolVersion version() const { return m_version; }
    std::shared_ptr<MSH> header() const { return m_header; }

    // Gives the message a new header for sending; `answered` is the header of
    // the message this one acknowledges, or empty.
    void createHeader(const QString& sender, const QString& receiver, const QString& charset,
                      std::shared_ptr<MSH> answered);

    // Segments the grammar has no place for (a DG1 after the OBR, Z-segments
    // of the sender), kept as received after the others.
    const std::vector<std::shared_ptr<Segment>>& unknownSegments() const { return m_unknownSegments; }
    void keepUnknownSegments(std::vector<std::shared_ptr<Segment>> segments)
    {
        m_unknownSegments = std::move(segments);
    }

protected:
    void setHeader(std::shared_ptr<MSH> header) { m_header = std::move(header); }

private:
    MsgType m_type;
    ProtocolVersion m_version;
    std::shared_ptr<MSH> m_header;
    std::vector<std::shared_ptr<Segment>> m_unknownSegments;
};

} // namespace hl7
