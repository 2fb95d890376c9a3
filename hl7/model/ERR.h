#pragma once

#include "hl7/model/Segment.h"

#include <vector>

namespace hl7 {

// The error segment: one record per reported error, in the order added. How
// the records sit in the fields differs between the versions.
class ERR : public Segment
{
public:
    ERR();

    std::vector<ErrorInfo> data() const { return records; }
    virtual void addError(const ErrorInfo& error);

protected:
    std::vector<ErrorInfo> records;
};

} // namespace hl7
