#pragma once

#include "hl7/model/types/ED.h"

namespace hl7::v231::types {

// Encapsulated data with this version's names of the type of data.
class ED : public hl7::types::ED
{
public:
    bool parseType(const QString& text) override;
    QString encodeType() const override;
};

} // namespace hl7::v231::types
