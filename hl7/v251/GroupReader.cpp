/*
 * Marks a segment sequence error at the 1-based position where reading stopped, naming that
 * segment when one is there.
 */
#include "hl7/v251/GroupReader.h"

namespace hl7::v251::groups {

bool refuse(ErrorInfo& error, const SegmentList& segments, int position)
{
    error.segmentSequence = position + 1;
    if (!atEnd(segments, position))
        error.segmentId = segments[position]->encodedId();
    error.errorCode = ErrorCode::SegmentSequenceError;
    error.severity = ErrorLevel::E;
    return false;
}

} // namespace hl7::v251::groups
