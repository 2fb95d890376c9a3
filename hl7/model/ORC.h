#pragma once

#include "hl7/model/Segment.h"
#include "hl7/model/types/EI.h"
#include "hl7/model/types/TQ.h"

#include <map>

namespace hl7 {

// Common order: control code, order numbers, status, response flag and the
// timing whose start becomes the scheduled start of the step. Every other
// field is kept raw.
class ORC : public Segment
{
public:
    ORC();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;
    virtual int maxFields() const = 0;

    OrderEvent event() const { return m_orderEvent; }
    void setEvent(OrderEvent event) { m_orderEvent = event; }
    OrderStatus status() const { return m_orderStatus; }
    void setStatus(OrderStatus status) { m_orderStatus = status; }
    types::EI internalId() const { return m_fillerOrderNumber; }
    types::EI placerOrderNumber() const { return m_placerOrderNumber; }
    void setInternalId(const QString& id);
    std::vector<types::TQ> timing() const { return m_quantityTiming; }

private:
    OrderEvent m_orderEvent = OrderEvent::Unknown;
    OrderStatus m_orderStatus = OrderStatus::None;
    OrderResponseFlag m_responseFlag = OrderResponseFlag::None;
    types::EI m_placerOrderNumber;
    types::EI m_fillerOrderNumber;
    std::vector<types::TQ> m_quantityTiming;
    std::map<int, std::vector<Field>> m_otherFields;
};

} // namespace hl7
