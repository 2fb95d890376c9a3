#pragma once

#include "hl7/model/types/XCN.h"

namespace hl7::v231::types {

// Version 2.3.1 person: family name and last-name prefix.
class XCN : public hl7::types::XCN
{
public:
    bool parseFamily(const Component& component, const QTextCodec* codec) override;
    Field encode(const QTextCodec* codec) const override;
    QString toDicomPN() const override;
    bool isEmpty() const;

    QString familyName;
    QString lastNamePrefix;
};

} // namespace hl7::v231::types
