#pragma once

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/SegmentRaw.h"

namespace hl7::v231::types {

// Composite ID number and name of a person: nine texts.
class CN
{
public:
    // Over the components of a field or the subcomponents of a component; a
    // tenth part is refused with the nine before it kept.
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    bool parse(const Component& component, ErrorInfo& error, const QTextCodec* codec);
    Component encode(const QTextCodec* codec) const;
    bool isEmpty() const;

    QString idNumber;
    QString familyName;
    QString givenName;
    QString middleName;
    QString suffix;
    QString prefix;
    QString degree;
    QString sourceTable;
    QString assigningAuthority;
};

} // namespace hl7::v231::types
