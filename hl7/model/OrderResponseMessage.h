#pragma once

#include "hl7/model/HL7Message.h"

namespace hl7 {

// What the HL7 service writes into every order response.
class OrderResponseMessage : public Message
{
public:
    OrderResponseMessage(MsgType type, ProtocolVersion version);

    virtual void setIds(unsigned int orderId, int procedureId, int stepId) = 0;
    virtual void setStudyUID(const QString& uid) = 0;
    virtual void setOrderEvent(OrderEvent event) = 0;
    virtual void setOrderStatus(OrderStatus status) = 0;
};

} // namespace hl7
