/*
 * Models the OMG^O19 general order message as a tree of nested groups. A message holds its
 * software and note segments, its patient groups and a single order group, and each group holds
 * its own segments plus vectors of sub-groups. Each group has a parse that reads it from a segment
 * list, starting at a position it takes by reference. validateSegments turns a received list into
 * this tree, and segments() turns the tree back into a flat list. The visit, timing and
 * observation groups are reused by the other order messages through type aliases.
 */
#pragma once

#include "hl7/model/OBR.h"
#include "hl7/model/OBX.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/model/PID.h"
#include "hl7/model/PV1.h"
#include "hl7/model/ZDS.h"
#include "hl7/v251/GroupReader.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

// The general order message OMG^O19. Groups keep the parsed segments shared
// with the list they were read from.
class MessageOMG : public OrderMessage
{
public:
    // A PV1 followed by its PV2 segments; MessageOMI uses this same type for its visits.
    struct VisitGroup
    {
        std::shared_ptr<hl7::PV1> pv1;
        SegmentList pv2List;
        bool parse(int& position, const SegmentList& segments);
    };
    // Unlike the imaging message's patient group this one has no PD1 list, so writePatientGroups
    // writes an empty list in its place.
    struct PatientGroup
    {
        std::shared_ptr<hl7::PID> pid;
        SegmentList nteList;
        SegmentList nk1List;
        std::vector<VisitGroup> visitGroups;
        SegmentList insuranceList;
        SegmentList gt1List;
        SegmentList al1List;
        bool parse(int& position, const SegmentList& segments);
    };
    // A TQ1 with its TQ2s. startOf dereferences tq1 of every group it checks, so a stored group
    // needs a non-null tq1.
    struct TimingGroup
    {
        std::shared_ptr<TQ1> tq1;
        SegmentList tq2List;
        bool parse(int& position, const SegmentList& segments);
    };
    // An OBX with its notes; patientOf passes the order group's observation groups to the patient
    // conversion.
    struct ObservationGroup
    {
        std::shared_ptr<hl7::OBX> obx;
        SegmentList nteList;
        bool parse(int& position, const SegmentList& segments);
    };
    // The SAC is held as a plain Segment, with no typed accessors.
    struct ContainerGroup
    {
        std::shared_ptr<Segment> sac;
        SegmentList obxList;
        bool parse(int& position, const SegmentList& segments);
    };
    struct SpecimenGroup
    {
        std::shared_ptr<Segment> spm;
        SegmentList obxList;
        std::vector<ContainerGroup> containerGroups;
        bool parse(int& position, const SegmentList& segments);
    };
    struct PriorPatientGroup
    {
        std::shared_ptr<hl7::PID> pid;
        SegmentList pd1List;
        bool parse(int& position, const SegmentList& segments);
    };
    struct PriorOrderGroup
    {
        std::shared_ptr<hl7::ORC> orc;
        std::shared_ptr<hl7::OBR> obr;
        std::vector<TimingGroup> timingGroups;
        SegmentList nteList;
        SegmentList ctdList;
        std::vector<ObservationGroup> observationGroups;
        bool parse(int& position, const SegmentList& segments);
        bool isEmpty() const;
    };
    // priorOrderGroup is a value, not a pointer, so every prior group carries one even when no
    // prior order was read.
    struct PriorGroup
    {
        std::vector<PriorPatientGroup> priorPatientGroups;
        std::vector<VisitGroup> visitGroups;
        SegmentList al1List;
        PriorOrderGroup priorOrderGroup;
        bool parse(int& position, const SegmentList& segments);
    };
    // Holds a single OBR pointer, where the response messages keep a list of OBRs.
    struct OrderGroup
    {
        std::shared_ptr<hl7::ORC> orc;
        std::shared_ptr<hl7::ZDS> zds;
        std::vector<TimingGroup> timingGroups;
        std::shared_ptr<hl7::OBR> obr;
        SegmentList nteList;
        SegmentList ctdList;
        SegmentList dg1List;
        std::vector<ObservationGroup> observationGroups;
        std::vector<SpecimenGroup> specimenGroups;
        std::vector<PriorGroup> priorGroups;
        SegmentList ft1List;
        SegmentList ctiList;
        SegmentList blgList;
        bool parse(int& position, const SegmentList& segments);
        // A group holding its ORC and OBR is an order, with or without a
        // ZDS: it is written whole, so a stored order reads back with them.
        bool isEmpty() const;
    };

    MessageOMG();

    // Takes the vector by rvalue reference, so a caller hands the list over with std::move.
    bool validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error) override;
    std::vector<std::shared_ptr<Segment>> segments() const override;

    PatientInfo patient() const override;
    RequestProcedure procedureInfo() const override;
    ProcedureStep stepInfo() const override;
    OrderEvent orderEvent() const override;
    void setOrderEvent(OrderEvent event) override;
    void setOrderStatus(OrderStatus status) override;
    quint32 orderId() const override;
    hl7::types::EI placerOrderNumber() const override;
    quint64 procedureId() const override;
    quint64 stepId() const override;

    SegmentList sftList;
    SegmentList nteList;
    std::vector<PatientGroup> patientGroups;
    // Held by value: a message always has one order group, which may be empty.
    OrderGroup orderGroup;
};

} // namespace hl7::v251
