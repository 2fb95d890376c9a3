#pragma once

#include "hl7/model/HL7Message.h"
#include "hl7/model/OrderRecords.h"
#include "hl7/model/types/EI.h"

namespace hl7 {

// What the HL7 service reads of every incoming order, whatever its message.
class OrderMessage : public Message
{
public:
    OrderMessage(MsgType type, ProtocolVersion version);

    virtual PatientInfo patient() const = 0;
    virtual RequestProcedure procedureInfo() const = 0;
    virtual ProcedureStep stepInfo() const = 0;
    virtual OrderEvent orderEvent() const = 0;
    virtual void setOrderEvent(OrderEvent event) = 0;
    virtual void setOrderStatus(OrderStatus status) = 0;
    virtual quint32 orderId() const = 0;
    // ORC-2 as the ordering system numbers the order; empty without an ORC.
    virtual types::EI placerOrderNumber() const = 0;
    virtual quint64 procedureId() const = 0;
    virtual quint64 stepId() const = 0;
};

} // namespace hl7
