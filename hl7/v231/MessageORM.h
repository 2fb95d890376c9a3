#pragma once

#include "hl7/model/MessageORM.h"

namespace hl7::v231 {

// ORM^O01 of version 2.3.1: an order section of ORC, optional ZDS, one order
// detail group (with NTE, DG1 and observations), then CTI and BLG.
class MessageORM : public hl7::MessageORM
{
public:
    MessageORM();

    bool validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                            int count) override;
    bool validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                            int count) override;
};

} // namespace hl7::v231
