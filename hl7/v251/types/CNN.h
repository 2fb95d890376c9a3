#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

namespace hl7::v251::types {

// Composite ID number and name, the person part of a name with date and
// location.
class CNN
{
public:
    bool parse(const Component& component, ErrorInfo& error, const QTextCodec* codec);
    Component encode(const QTextCodec* codec) const;

    QString idNumber;
    QString familyName;
    QString givenName;
    QString secondNames;
    QString suffix;
    QString prefix;
    QString degree;
    QString sourceTable;
    QString authorityNamespaceId;
    QString authorityUniversalId;
    QString authorityUniversalIdType;
};

} // namespace hl7::v251::types
