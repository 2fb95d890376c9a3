#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

class QTextCodec;

namespace hl7 {

// A parsed segment: reads itself from its raw field tree and writes itself
// back into one.
class Segment
{
public:
    explicit Segment(SegmentId id);
    virtual ~Segment();

    // Fills the segment from its fields; false with the offending field in
    // `error` when refused.
    virtual bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) = 0;
    virtual SegmentRaw encode(QTextCodec* codec) const = 0;
    // The id on the wire and in the database text form.
    virtual QByteArray encodedId() const;

    SegmentId id() const { return m_id; }

private:
    SegmentId m_id;
};

} // namespace hl7
