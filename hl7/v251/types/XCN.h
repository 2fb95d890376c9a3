#pragma once

#include "hl7/model/types/XCN.h"
#include "hl7/v251/types/FN.h"

namespace hl7::v251::types {

// Version 2.5.1 person: the family name is a composite of its own.
class XCN : public hl7::types::XCN
{
public:
    bool parseFamily(const Component& component, const QTextCodec* codec) override;
    Field encode(const QTextCodec* codec) const override;
    QString toDicomPN() const override;
    bool isEmpty() const;

    FN familyName;
};

} // namespace hl7::v251::types
