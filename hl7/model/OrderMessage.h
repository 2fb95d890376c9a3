#pragma once

#include "hl7/model/HL7Message.h"
#include "hl7/model/OrderRecords.h"
#include "hl7/model/types/EI.h"

namespace hl7 {

class OBR;
class ORC;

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
    // The ordering system's number of the order: ORC-2, or OBR-2 when ORC-2
    // is empty (as many 2.3.1 feeds send it).
    virtual types::EI placerOrderNumber() const = 0;
    virtual quint64 procedureId() const = 0;
    virtual quint64 stepId() const = 0;

protected:
    static types::EI placerOrderNumberOf(const ORC* orc, const OBR* obr);
};

} // namespace hl7
