#pragma once

#include "hl7/model/types/XPN.h"

namespace hl7::v231::types {

// Version 2.3.1 person name: family name and last-name prefix.
class XPN : public hl7::types::XPN
{
public:
    bool parse(const Field& field, const QTextCodec* codec) override;
    Field encode(const QTextCodec* codec) const override;
    bool isEmpty() const override;

    QString familyName;
    QString lastNamePrefix;
};

} // namespace hl7::v231::types
