/*
 * Reads and writes the version 2.5.1 OMG order message and converts its order to DICOM procedure
 * and step data. Each nested group's parse starts on its head segment, moves the shared position
 * past every segment it accepts, and returns false when a segment breaks the group's order.
 * validateSegments hands the whole list to validateOrder. segments() flattens the groups back in
 * the order the parsers accept. procedureInfo and stepInfo need the order group's OBR and throw
 * ConvertToDicomError without it, while the id accessors return 0.
 */
#include "hl7/v251/MessageOMG.h"

#include "hl7/v251/OrderGroupAccess.h"

namespace hl7::v251 {

using namespace groups;

// Like the other simple groups below, this takes its head segment and the run of one segment kind
// that follows it; it returns false only when the head is not of the expected type.
bool MessageOMG::VisitGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, pv1, SegmentId::PV2, pv2List);
}

bool MessageOMG::TimingGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, tq1, SegmentId::TQ2, tq2List);
}

bool MessageOMG::ObservationGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, obx, SegmentId::NTE, nteList);
}

bool MessageOMG::PriorPatientGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, pid, SegmentId::PD1, pd1List);
}

bool MessageOMG::ContainerGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, sac, SegmentId::OBX, obxList);
}

bool MessageOMG::PatientGroup::parse(int& position, const SegmentList& segments)
{
    return readPatientGroup(*this, nullptr, segments, position);
}

bool MessageOMG::SpecimenGroup::parse(int& position, const SegmentList& segments)
{
    // The SPM is taken without a type check. OBX segments belong to the specimen only before its
    // first SAC container, and any other segment ends the group successfully.
    spm = segments[position++];
    while (!atEnd(segments, position)) {
        switch (idAt(segments, position)) {
        case SegmentId::OBX:
            if (!containerGroups.empty())
                return false;
            obxList.push_back(segments[position++]);
            break;
        case SegmentId::SAC:
            if (!readInto(containerGroups, segments, position))
                return false;
            break;
        default: return true;
        }
    }
    return true;
}

bool MessageOMG::PriorOrderGroup::isEmpty() const
{
    // A group is empty unless it has both ORC and OBR or something in a child list; segments()
    // skips an empty prior order.
    return !(orc && obr) && timingGroups.empty() && nteList.empty() && ctdList.empty() && observationGroups.empty();
}

bool MessageOMG::PriorOrderGroup::parse(int& position, const SegmentList& segments)
{
    // The head ORC comes first. The OBR must follow before any other child; TQ1 groups, NTE, CTD
    // and OBX groups may then appear in that order, and each is refused once a later kind has been
    // read. A second ORC fails the group.
    orc = take<hl7::ORC>(segments, position);
    while (!atEnd(segments, position)) {
        switch (idAt(segments, position)) {
        case SegmentId::ORC: return false;
        case SegmentId::OBR:
            if (obr || !timingGroups.empty() || !nteList.empty() || !ctdList.empty() || !observationGroups.empty())
                return false;
            obr = take<hl7::OBR>(segments, position);
            break;
        case SegmentId::TQ1:
            if (!obr || !nteList.empty() || !ctdList.empty() || !observationGroups.empty()
                || !readInto(timingGroups, segments, position))
                return false;
            break;
        case SegmentId::NTE:
            if (!obr || !ctdList.empty() || !observationGroups.empty())
                return false;
            nteList.push_back(segments[position++]);
            break;
        case SegmentId::CTD:
            if (!obr || !observationGroups.empty())
                return false;
            ctdList.push_back(segments[position++]);
            break;
        case SegmentId::OBX:
            if (!obr || !readInto(observationGroups, segments, position))
                return false;
            break;
        // Any other segment ends the group, which holds only when both ORC and OBR were read.
        default: return orc && obr;
        }
    }
    return orc && obr;
}

bool MessageOMG::PriorGroup::parse(int& position, const SegmentList& segments)
{
    // The prior group needs at least one patient group, one visit group and a non-empty prior
    // order.
    auto valid = [&] { return !priorPatientGroups.empty() && !visitGroups.empty() && !priorOrderGroup.isEmpty(); };
    while (!atEnd(segments, position)) {
        // Once the prior order has content, PID, PV1, AL1 and ORC are all refused, so each prior
        // group carries one prior order after its PID, PV1 and AL1 runs.
        const bool ordered = !priorOrderGroup.isEmpty();
        switch (idAt(segments, position)) {
        case SegmentId::PID:
            if (!visitGroups.empty() || !al1List.empty() || ordered
                || !readInto(priorPatientGroups, segments, position))
                return false;
            break;
        case SegmentId::PV1:
            if (priorPatientGroups.empty() || !al1List.empty() || ordered
                || !readInto(visitGroups, segments, position))
                return false;
            break;
        case SegmentId::AL1:
            if (priorPatientGroups.empty() || visitGroups.empty() || ordered)
                return false;
            al1List.push_back(segments[position++]);
            break;
        case SegmentId::ORC:
            if (priorPatientGroups.empty() || visitGroups.empty() || ordered
                || !priorOrderGroup.parse(position, segments))
                return false;
            break;
        default: return valid();
        }
    }
    return valid();
}

bool MessageOMG::OrderGroup::isEmpty() const
{
    return !(orc && obr) && timingGroups.empty() && observationGroups.empty() && specimenGroups.empty()
           && priorGroups.empty() && ft1List.empty() && ctiList.empty() && blgList.empty();
}

bool MessageOMG::OrderGroup::parse(int& position, const SegmentList& segments)
{
    // After the ORC head, segments must follow the kinds ZDS, TQ1 groups, OBR, NTE, CTD, DG1, OBX
    // groups, SPM groups, prior groups, FT1, CTI and BLG in that order. The next ORC ends the
    // group.
    orc = take<hl7::ORC>(segments, position);
    while (!atEnd(segments, position)) {
        // Each element is admitted only while none of the later ones came.
        const bool ctiAdmitted = blgList.empty();
        const bool ft1Admitted = ctiAdmitted && ctiList.empty();
        const bool priorAdmitted = ft1Admitted && ft1List.empty();
        const bool specimenAdmitted = priorAdmitted && priorGroups.empty();
        const bool observationAdmitted = specimenAdmitted && specimenGroups.empty();
        const bool dg1Admitted = observationAdmitted && observationGroups.empty();
        const bool ctdAdmitted = dg1Admitted && dg1List.empty();
        const bool nteAdmitted = ctdAdmitted && ctdList.empty();
        // beforeDetails also needs no OBR yet, so ZDS, TQ1 and OBR are refused after an OBR. An
        // NTE read before the OBR therefore makes a later OBR fail.
        const bool beforeDetails = !obr && nteAdmitted && nteList.empty();
        switch (idAt(segments, position)) {
        case SegmentId::ORC: return orc && obr;
        case SegmentId::ZDS:
            // ZDS is admitted once, and only before any timing group.
            if (zds || !timingGroups.empty() || !beforeDetails)
                return false;
            zds = take<hl7::ZDS>(segments, position);
            break;
        case SegmentId::TQ1:
            if (!beforeDetails || !readInto(timingGroups, segments, position))
                return false;
            break;
        case SegmentId::OBR:
            if (!beforeDetails)
                return false;
            obr = take<hl7::OBR>(segments, position);
            break;
        case SegmentId::NTE:
            if (!nteAdmitted)
                return false;
            nteList.push_back(segments[position++]);
            break;
        case SegmentId::CTD:
            if (!ctdAdmitted)
                return false;
            ctdList.push_back(segments[position++]);
            break;
        case SegmentId::DG1:
            if (!dg1Admitted)
                return false;
            dg1List.push_back(segments[position++]);
            break;
        case SegmentId::OBX:
            if (!observationAdmitted || !readInto(observationGroups, segments, position))
                return false;
            break;
        case SegmentId::SPM:
            if (!specimenAdmitted || !readInto(specimenGroups, segments, position))
                return false;
            break;
        case SegmentId::PID:
            if (!priorAdmitted || !readInto(priorGroups, segments, position))
                return false;
            break;
        case SegmentId::FT1:
            if (!ft1Admitted)
                return false;
            ft1List.push_back(segments[position++]);
            break;
        case SegmentId::CTI:
            if (!ctiAdmitted)
                return false;
            ctiList.push_back(segments[position++]);
            break;
        // BLG is the last kind, so it is always admitted, any number of times.
        case SegmentId::BLG: blgList.push_back(segments[position++]); break;
        default: return orc && obr;
        }
    }
    return orc && obr;
}

MessageOMG::MessageOMG()
    : OrderMessage(MsgType::OMG, ProtocolVersion::V251)
{
}

bool MessageOMG::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    // The callback lets validateOrder store an MSH as this message's header.
    return validateOrder(*this, segments, error, [this](std::shared_ptr<MSH> header) { setHeader(header); });
}

std::vector<std::shared_ptr<Segment>> MessageOMG::segments() const
{
    // The order mirrors what the parsers accept, so a written list reads back into the same
    // groups. Timing groups go before the OBR in the order, but after the OBR in a prior order.
    SegmentList list = sftList;
    append(list, nteList);
    writePatientGroups(*this, list);
    // When the order group is empty by isEmpty, none of its segments is written.
    if (orderGroup.isEmpty())
        return list;
    const OrderGroup& order = orderGroup;
    auto appendTiming = [&](const std::vector<TimingGroup>& timing) {
        for (const TimingGroup& group : timing) {
            list.push_back(group.tq1);
            append(list, group.tq2List);
        }
    };
    auto appendObservations = [&](const std::vector<ObservationGroup>& observations) {
        for (const ObservationGroup& group : observations) {
            list.push_back(group.obx);
            append(list, group.nteList);
        }
    };
    list.push_back(order.orc);
    // ZDS is optional and is written only when present.
    if (order.zds)
        list.push_back(order.zds);
    appendTiming(order.timingGroups);
    list.push_back(order.obr);
    append(list, order.nteList);
    append(list, order.ctdList);
    append(list, order.dg1List);
    appendObservations(order.observationGroups);
    for (const SpecimenGroup& specimen : order.specimenGroups) {
        list.push_back(specimen.spm);
        append(list, specimen.obxList);
        for (const ContainerGroup& container : specimen.containerGroups) {
            list.push_back(container.sac);
            append(list, container.obxList);
        }
    }
    for (const PriorGroup& prior : order.priorGroups) {
        for (const PriorPatientGroup& patient : prior.priorPatientGroups) {
            list.push_back(patient.pid);
            append(list, patient.pd1List);
        }
        for (const VisitGroup& visit : prior.visitGroups) {
            list.push_back(visit.pv1);
            append(list, visit.pv2List);
        }
        append(list, prior.al1List);
        const PriorOrderGroup& priorOrder = prior.priorOrderGroup;
        if (!priorOrder.isEmpty()) {
            list.push_back(priorOrder.orc);
            list.push_back(priorOrder.obr);
            appendTiming(priorOrder.timingGroups);
            append(list, priorOrder.nteList);
            append(list, priorOrder.ctdList);
            appendObservations(priorOrder.observationGroups);
        }
    }
    append(list, order.ft1List);
    append(list, order.ctiList);
    append(list, order.blgList);
    return list;
}

PatientInfo MessageOMG::patient() const { return patientOf(*this); }

RequestProcedure MessageOMG::procedureInfo() const
{
    // Without an OBR there is nothing to convert, so the error is logged and ConvertToDicomError
    // is thrown.
    if (!orderGroup.obr) {
        parserLog(Log::ERROR) << "Cannot convert message procedure info to DICOM";
        throw ConvertToDicomError();
    }
    const hl7::OBR& obr = *orderGroup.obr;
    RequestProcedure info;
    info.id = obr.internalId();
    conversion::readProcedureCode(info, obr);
    info.accessionNumber = obr.accession();
    conversion::readVisit(info, firstVisit(*this));
    // The study instance UID comes only from the ZDS segment; without one the field keeps its
    // default.
    if (orderGroup.zds)
        info.studyInstanceUid = orderGroup.zds->studyUID();
    return info;
}

ProcedureStep MessageOMG::stepInfo() const
{
    ProcedureStep step;
    // The start time comes from the timing groups and is read before the OBR check.
    step.startDateTime = startOf(orderGroup.timingGroups);
    if (!orderGroup.obr) {
        parserLog(Log::ERROR) << "Cannot convert message step info to DICOM";
        throw ConvertToDicomError();
    }
    const hl7::OBR& obr = *orderGroup.obr;
    step.modality = toDicomModality(obr.serviceId());
    step.performingPhysician = obr.toDicomTechnician();
    // The step code is read only when the OBR has a universal service id.
    if (const auto& service = obr.universalServiceId())
        conversion::readStepCode(step, *service);
    step.id = obr.stepID();
    return step;
}

OrderEvent MessageOMG::orderEvent() const { return eventOf(orderGroup.orc); }

void MessageOMG::setOrderEvent(OrderEvent event) { setEventOf(orderGroup.orc, event); }

void MessageOMG::setOrderStatus(OrderStatus status) { setStatusOf(orderGroup.orc, status); }

quint32 MessageOMG::orderId() const { return orderIdOf(orderGroup.orc); }

hl7::types::EI MessageOMG::placerOrderNumber() const
{
    // Raw pointers are passed, and either may be null when ORC or OBR was not read.
    return placerOrderNumberOf(orderGroup.orc.get(), orderGroup.obr.get());
}

quint64 MessageOMG::procedureId() const
{
    // Without an OBR the procedure id, like the step id below, is 0.
    return orderGroup.obr ? conversion::numberOf(orderGroup.obr->internalId()) : 0;
}

quint64 MessageOMG::stepId() const { return orderGroup.obr ? conversion::numberOf(orderGroup.obr->stepID()) : 0; }

} // namespace hl7::v251
