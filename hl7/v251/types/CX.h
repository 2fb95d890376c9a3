#pragma once

#include "hl7/model/types/CWE.h"
#include "hl7/model/types/CX.h"

#include <QDate>

namespace hl7::v251::types {

// The version 2.5.1 identifier: adds the effective and expiration dates and
// the assigning jurisdiction and agency (components 7 to 10).
class CX : public hl7::types::CX
{
public:
    bool parse(const Field& field, ErrorInfo& error, const QTextCodec* codec) override;
    Field encode(const QTextCodec* codec) const override;
    bool isEmpty() const override;

    QDate effectiveDate;
    QDate expirationDate;
    hl7::types::CWE assigningJurisdiction;
    hl7::types::CWE assigningAgency;
};

} // namespace hl7::v251::types
