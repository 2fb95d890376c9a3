/*
 * Declares the ORI^O24 imaging order response: an acknowledgement with its error, software and
 * note segments, then response groups of a patient and an order. It reuses ORG's patient group and
 * OMG's timing group, and its order group ends in an IPC.
 */
#pragma once

#include "hl7/model/MSA.h"
#include "hl7/model/OBR.h"
#include "hl7/model/ORC.h"
#include "hl7/model/OrderResponseMessage.h"
#include "hl7/model/PID.h"
#include "hl7/v251/GroupReader.h"
#include "hl7/v251/IPC.h"
#include "hl7/v251/MessageORG.h"
#include "hl7/v251/TQ1.h"

namespace hl7::v251 {

// The imaging order response ORI^O24: the archive's identifiers and the Study
// Instance UID go into its IPC. The setters work on the first response group.
class MessageORI : public OrderResponseMessage
{
public:
    using PatientGroup = MessageORG::PatientGroup;
    using TimingGroup = MessageOMG::TimingGroup;
    // Like ORG's order group but with an IPC in place of ZDS and CTI.
    struct OrderGroup
    {
        std::shared_ptr<hl7::ORC> orc;
        std::vector<TimingGroup> timingGroups;
        std::vector<std::shared_ptr<hl7::OBR>> obrList;
        SegmentList nteList;
        // May be null after parsing; ipcOf creates it when a setter needs it.
        std::shared_ptr<IPC> ipc;
        bool parse(int& position, const SegmentList& segments);
        bool isEmpty() const;
    };
    struct ResponseGroup
    {
        std::vector<PatientGroup> patientGroups;
        OrderGroup orderGroup;
        bool parse(int& position, const SegmentList& segments);
    };

    MessageORI();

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
    // The setters change only the group that firstOrderGroup returns.
    std::vector<ResponseGroup> responseGroups;
};

} // namespace hl7::v251
