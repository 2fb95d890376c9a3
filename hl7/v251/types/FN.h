/*
 * Declares the family name composite: surname is required on parse, and the other four parts
 * follow it in subcomponent order.
 */
#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

namespace hl7::v251::types {

// Family name of version 2.5.1.
class FN
{
public:
    bool parse(const Component& component, ErrorInfo& error, const QTextCodec* codec);
    Component encode(const QTextCodec* codec) const;
    bool isEmpty() const;

    QString surname;
    QString ownSurnamePrefix;
    QString ownSurname;
    QString partnerSurnamePrefix;
    QString partnerSurname;
};

} // namespace hl7::v251::types
