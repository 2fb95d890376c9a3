#pragma once

#include "hl7/model/types/HD.h"

namespace hl7::types {

// Extended composite identifier: patient identifiers, visit numbers. Made by
// the version hooks of the segments, held through shared pointers.
class CX
{
public:
    virtual ~CX();
    virtual bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec);
    virtual Field encode(const QTextCodec* codec) const;
    virtual bool isEmpty() const;

    QString idNumber;
    QString checkDigit;
    QString checkDigitScheme;
    HD assigningAuthority;
    HD identifierTypeCode;
    HD assigningFacility;
};

} // namespace hl7::types
