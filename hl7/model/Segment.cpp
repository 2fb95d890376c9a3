/*
 * Base segment holding its id; the wire id is its Latin-1 text.
 */
#include "hl7/model/Segment.h"

namespace hl7 {

Segment::Segment(SegmentId id)
    : m_id(id)
{
}

Segment::~Segment() = default;

QByteArray Segment::encodedId() const { return toString(m_id).toLatin1(); }

} // namespace hl7
