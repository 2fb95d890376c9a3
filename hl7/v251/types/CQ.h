#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"
#include "hl7/model/types/CE.h"

class QTextCodec;

namespace hl7::v251::types {

// Composite quantity with units: a whole number and the coded units.
class CQ
{
public:
    // Never refuses: a quantity that is not a whole number reads as 0.
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;
    bool isEmpty() const { return quantity == 0 && units.isEmpty(); }

    qint64 quantity = 0;
    hl7::types::CE units;
};

} // namespace hl7::v251::types
