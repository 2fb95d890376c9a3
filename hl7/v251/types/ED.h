#pragma once

#include "hl7/model/types/ED.h"

namespace hl7::v251::types {

// Encapsulated data with this version's names of the type of data.
class ED : public hl7::types::ED
{
public:
    bool parseType(const QString& text) override { return parseTypeByName(text, typeNames); }
    QString encodeType() const override { return typeName(typeNames); }

private:
    static constexpr TypeNames typeNames = {"AP", "AU", "IM", "multipart", "TEXT"};
};

} // namespace hl7::v251::types
