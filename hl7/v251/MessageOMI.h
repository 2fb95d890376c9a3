/*
 * Declares the OMI^O23 imaging order message. It shares the visit, timing and observation groups
 * with MessageOMG, and keeps its own patient group with PD1s and its own order group ending in an
 * IPC. The message holds software and note segments, the patient groups and one order group, and
 * the accessors read through these fields.
 */
#pragma once

#include "hl7/model/OBR.h"
#include "hl7/model/OBX.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderMessage.h"
#include "hl7/model/PID.h"
#include "hl7/model/PV1.h"
#include "hl7/v251/GroupReader.h"
#include "hl7/v251/IPC.h"
#include "hl7/v251/MessageOMG.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

// The imaging order message OMI^O23: the DICOM identifiers and the scheduled
// step come from its IPC.
class MessageOMI : public OrderMessage
{
public:
    using VisitGroup = MessageOMG::VisitGroup;
    // Differs from the general message's patient group only by pd1List, which readPatientGroup
    // fills right after the PID.
    struct PatientGroup
    {
        std::shared_ptr<hl7::PID> pid;
        SegmentList pd1List;
        SegmentList nteList;
        SegmentList nk1List;
        std::vector<VisitGroup> visitGroups;
        SegmentList insuranceList;
        SegmentList gt1List;
        SegmentList al1List;
        bool parse(int& position, const SegmentList& segments);
    };
    using TimingGroup = MessageOMG::TimingGroup;
    using ObservationGroup = MessageOMG::ObservationGroup;
    // Has no ZDS, unlike the general message's order group; the Study Instance UID and the DICOM
    // identifiers come from the IPC.
    struct OrderGroup
    {
        std::shared_ptr<hl7::ORC> orc;
        std::vector<TimingGroup> timingGroups;
        std::shared_ptr<hl7::OBR> obr;
        SegmentList nteList;
        SegmentList ctdList;
        SegmentList dg1List;
        std::vector<ObservationGroup> observationGroups;
        // Read by procedureInfo, stepInfo, procedureId and stepId; while it is null the first two
        // throw and the last two give 0.
        std::shared_ptr<IPC> ipc;
        bool parse(int& position, const SegmentList& segments);
        bool isEmpty() const;
    };

    MessageOMI();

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
    // Held by value: there is always one order group, possibly empty.
    OrderGroup orderGroup;
};

} // namespace hl7::v251
