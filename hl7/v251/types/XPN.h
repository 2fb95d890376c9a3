#pragma once

#include "hl7/model/types/XPN.h"
#include "hl7/v251/types/FN.h"

#include <map>

namespace hl7::v251::types {

// Version 2.5.1 person name: composite family name, later components kept.
class XPN : public hl7::types::XPN
{
public:
    bool parse(const Field& field, const QTextCodec* codec) override;
    Field encode(const QTextCodec* codec) const override;
    bool isEmpty() const override;

    FN familyName;
    std::map<int, Component> extraComponents;
};

} // namespace hl7::v251::types
