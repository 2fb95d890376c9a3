#pragma once

#include "hl7/model/MessageORM.h"

namespace hl7::v251 {

// ORM^O01 of version 2.5.1: an order section of ORC, ZDS, order detail
// groups (with NTE, CTD and observations), then FT1, CTI and BLG.
class MessageORM : public hl7::MessageORM
{
public:
    MessageORM();

    bool validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                            int count) override;
    bool validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                            int count) override;
};

} // namespace hl7::v251
