#pragma once

#include "hl7/model/OBR.h"
#include "hl7/model/OBX.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/model/PV1.h"
#include "hl7/model/ZDS.h"

namespace hl7 {

// The order message ORM^O01: MSH, notes, one patient section, then the order
// section. The order section's grammar belongs to the version.
class MessageORM : public OrderMessage
{
public:
    // What the order section of a version admits beyond ORC, ZDS, order
    // details, CTI and BLG.
    struct OrderSectionRules
    {
        bool charges;               // FT1 before CTI and BLG
        SegmentId detailSupplement; // DG1 or CTD after the detail's notes
        bool supplementRepeats;
    };

    explicit MessageORM(ProtocolVersion version);

    bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) override;
    // The segments after the header in the order the grammar took them:
    // rebuilding the order from the kinds of the kept segments would move
    // notes of one section into another.
    std::vector<std::shared_ptr<Segment>> segments() const override { return accepted; }

    PatientInfo patient() const override;
    RequestProcedure procedureInfo() const override;
    ProcedureStep stepInfo() const override;
    OrderEvent orderEvent() const override;
    void setOrderEvent(OrderEvent event) override;
    void setOrderStatus(OrderStatus status) override;
    quint32 orderId() const override;
    types::EI placerOrderNumber() const override;
    quint64 procedureId() const override;
    quint64 stepId() const override;

    // What an answer repeats of the order; each may be absent.
    std::shared_ptr<PID> pidSegment() const { return pid; }
    std::shared_ptr<ORC> orcSegment() const { return orc; }
    std::shared_ptr<OBR> obrSegment() const { return obr; }

    // Sections: called at the segment that opens them. A section that ends at
    // a segment not its own leaves the position on the last segment it took;
    // one that refuses a segment returns false with the position on it.
    virtual bool validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                                    int count) = 0;
    virtual bool validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position,
                                    int count) = 0;
    bool validatePIDSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count);
    bool validatePVSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count);
    bool validateINSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count);
    bool validateOBXSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count);

protected:
    bool validateOrderSection(const OrderSectionRules& rules, const std::vector<std::shared_ptr<Segment>>& segments,
                              int& position, int count);
    bool validateDetailSection(const OrderSectionRules& rules, const std::vector<std::shared_ptr<Segment>>& segments,
                               int& position, int count);


    std::shared_ptr<PID> pid;
    std::shared_ptr<PV1> pv1;
    std::shared_ptr<ORC> orc;
    std::shared_ptr<ZDS> zds;
    std::shared_ptr<OBR> obr;
    std::vector<std::shared_ptr<OBX>> observations;
    std::vector<std::shared_ptr<Segment>> otherSegments;

private:
    std::vector<std::shared_ptr<Segment>> accepted;
};

} // namespace hl7
