/*
 * Declares the ORG^O20 general order response: an acknowledgement with its error, software and
 * note segments, then response groups of patients and an order. The patient group here is reused
 * by the imaging response, and the timing group comes from MessageOMG.
 */
#pragma once

#include "hl7/model/MSA.h"
#include "hl7/model/OBR.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderResponseMessage.h"
#include "hl7/model/PID.h"
#include "hl7/model/ZDS.h"
#include "hl7/v251/GroupReader.h"
#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

// The general order response ORG^O20. The setters work on the first response
// group, the only one of every answer this server builds.
class MessageORG : public OrderResponseMessage
{
public:
    // A PID with its notes; MessageORI uses the same type.
    struct PatientGroup
    {
        std::shared_ptr<hl7::PID> pid;
        SegmentList nteList;
        bool parse(int& position, const SegmentList& segments);
    };
    using TimingGroup = MessageOMG::TimingGroup;
    // Unlike the order message's group, it holds a list of OBRs and a CTI list, of which parse
    // accepts one.
    struct OrderGroup
    {
        std::shared_ptr<hl7::ORC> orc;
        // Set by setStudyUID, which replaces it with a new segment.
        std::shared_ptr<hl7::ZDS> zds;
        std::vector<TimingGroup> timingGroups;
        std::vector<std::shared_ptr<hl7::OBR>> obrList;
        SegmentList nteList;
        SegmentList ctiList;
        bool parse(int& position, const SegmentList& segments);
        bool isEmpty() const;
    };
    // One patient and order pair of the response; its parse is done by readResponseGroup.
    struct ResponseGroup
    {
        std::vector<PatientGroup> patientGroups;
        OrderGroup orderGroup;
        bool parse(int& position, const SegmentList& segments);
    };

    MessageORG();

    bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) override;
    std::vector<std::shared_ptr<Segment>> segments() const override;
    void setIds(unsigned int orderId, int procedureId, int stepId) override;
    void setStudyUID(const QString& uid) override;
    void setOrderEvent(OrderEvent event) override;
    void setOrderStatus(OrderStatus status) override;

    std::shared_ptr<MSA> msa;
    SegmentList errList;
    SegmentList sftList;
    SegmentList nteList;
    // The setters touch only the group that firstOrderGroup returns.
    std::vector<ResponseGroup> responseGroups;
};

} // namespace hl7::v251
