#pragma once

#include "hl7/model/types/CX.h"

namespace hl7::v231::types {

// The version 2.3.1 identifier: the base type as it is.
class CX : public hl7::types::CX
{
};

} // namespace hl7::v231::types
