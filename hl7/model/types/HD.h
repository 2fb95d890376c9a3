/*
 * Declares a hierarchic designator's three text parts, parsed from and encoded into a single
 * component; it is empty only when all three are empty.
 */
#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

namespace hl7::types {

// Hierarchic designator; always sits inside one component.
class HD
{
public:
    bool parse(const Component& component, ErrorInfo& error, const QTextCodec* codec);
    Component encode(const QTextCodec* codec) const;
    bool isEmpty() const { return namespaceId.isEmpty() && universalId.isEmpty() && universalIdType.isEmpty(); }

    QString namespaceId;
    QString universalId;
    QString universalIdType;
};

} // namespace hl7::types
