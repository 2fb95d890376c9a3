#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

namespace hl7::types {

// Entity identifier: placer and filler order numbers.
class EI
{
public:
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    Field encode(const QTextCodec* codec) const;
    bool isEmpty() const;

    QString entityIdentifier;
    QString namespaceId;
    QString universalId;
    QString universalIdType;
};

} // namespace hl7::types
