#pragma once

#include "hl7/model/ERR.h"
#include "hl7/model/MSA.h"
#include "hl7/model/OBR.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderResponseMessage.h"
#include "hl7/model/PID.h"
#include "hl7/model/ZDS.h"

namespace hl7 {

// The order response ORR^O02: MSA, errors, notes, then response groups of a
// patient and its orders.
class MessageORR : public OrderResponseMessage
{
public:
    struct Order
    {
        std::shared_ptr<ORC> orc;
        std::shared_ptr<ZDS> zds;
        std::shared_ptr<OBR> obr;
        std::vector<std::shared_ptr<Segment>> notes;
        std::shared_ptr<Segment> cti;
    };
    struct ResponseGroup
    {
        std::shared_ptr<PID> pid;
        std::vector<std::shared_ptr<Segment>> notes;
        std::vector<Order> orders;
    };

    explicit MessageORR(ProtocolVersion version);

    bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) override;
    std::vector<std::shared_ptr<Segment>> segments() const override;
    void setIds(unsigned int orderId, int procedureId, int stepId) override;
    void setStudyUID(const QString& uid) override;
    void setOrderEvent(OrderEvent event) override;
    void setOrderStatus(OrderStatus status) override;
    // Takes an ERR of the version only.
    virtual bool addError(std::shared_ptr<Segment> segment) = 0;

    std::shared_ptr<MSA> msa;
    std::vector<std::shared_ptr<ERR>> errors;
    std::vector<std::shared_ptr<Segment>> notes;
    std::vector<ResponseGroup> responses;

protected:
    // Keeps the segment when it is an ERR of the class `VersionERR`.
    template <typename VersionERR>
    bool addErrorOf(const std::shared_ptr<Segment>& segment)
    {
        auto error = std::dynamic_pointer_cast<VersionERR>(segment);
        if (!error)
            return false;
        errors.push_back(std::move(error));
        return true;
    }

private:
    // The first order of the first group; throws std::out_of_range without.
    Order& firstOrder();
};

} // namespace hl7
