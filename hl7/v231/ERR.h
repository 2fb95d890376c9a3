#pragma once

#include "hl7/model/ERR.h"

namespace hl7::v231 {

// The version 2.3.1 error segment: one repetition of ERR-1 per record.
class ERR : public hl7::ERR
{
public:
    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;
};

} // namespace hl7::v231
