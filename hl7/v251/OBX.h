/*
 * OBX of version 2.5.1: a 25-field limit and this version's ED type for encapsulated data.
 */
#pragma once

#include "hl7/model/OBX.h"
#include "hl7/v251/types/ED.h"

namespace hl7::v251 {

class OBX : public hl7::OBX
{
public:
    std::size_t maxFields() const override { return 25; }
    std::shared_ptr<hl7::types::ED> createED() const override { return std::make_shared<types::ED>(); }
};

} // namespace hl7::v251
