/*
 * Builds the ERR segment and appends each added error as a record.
 */
#include "hl7/model/ERR.h"

namespace hl7 {

ERR::ERR()
    : Segment(SegmentId::ERR)
{
}

void ERR::addError(const ErrorInfo& error) { records.push_back(error); }

} // namespace hl7
