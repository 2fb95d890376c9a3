/*
 * The 2.3.1 PV1 builds this version's XCN and CX and accepts the patient classes E, I, O, P, R and
 * B.
 */
#pragma once

#include "hl7/model/PV1.h"
#include "hl7/v231/types/CX.h"
#include "hl7/v231/types/XCN.h"

namespace hl7::v231 {

class PV1 : public hl7::PV1
{
public:
    std::shared_ptr<hl7::types::XCN> createXCN() const override { return std::make_shared<types::XCN>(); }
    std::shared_ptr<hl7::types::CX> createID() const override { return std::make_shared<types::CX>(); }
    QSet<QString> validClass() const override { return {"E", "I", "O", "P", "R", "B"}; }
};

} // namespace hl7::v231
