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

bool takeHeader(const SegmentList& segments, ErrorInfo& error, const std::function<void(std::shared_ptr<MSH>)>& keep)
{
    auto header = segments.empty() ? nullptr : std::dynamic_pointer_cast<MSH>(segments.front());
    if (!header)
        return refuse(error, segments, 0);
    keep(std::move(header));
    return true;
}

} // namespace hl7::v251::groups
