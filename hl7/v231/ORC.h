/*
 * The 2.3.1 ORC is the shared ORC with at most 24 fields.
 */
#pragma once

#include "hl7/model/ORC.h"

namespace hl7::v231 {

class ORC : public hl7::ORC
{
public:
    int maxFields() const override { return 24; }
};

} // namespace hl7::v231
