/*
 * ORC of version 2.5.1, limited to 31 fields.
 */
#pragma once

#include "hl7/model/ORC.h"

namespace hl7::v251 {

class ORC : public hl7::ORC
{
public:
    int maxFields() const override { return 31; }
};

} // namespace hl7::v251
