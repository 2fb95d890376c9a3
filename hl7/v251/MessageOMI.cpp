/*
 * Reads, writes and converts the OMI^O23 imaging order message. OrderGroup::parse admits each
 * segment only while the sections after it are still empty, and segments() writes the tree back in
 * that same order, so a written message parses again. The patient, event, status and ID accessors
 * delegate to the shared templates in the groups namespace. procedureInfo and stepInfo build DICOM
 * records from the order's OBR and IPC and throw ConvertToDicomError when either is missing.
 */
#include "hl7/v251/MessageOMI.h"

#include "hl7/v251/OrderGroupAccess.h"

namespace hl7::v251 {

using namespace groups;

// Passes the PD1 list, so a PD1 is accepted right after the PID and before any note.
bool MessageOMI::PatientGroup::parse(int& position, const SegmentList& segments)
{
    return readPatientGroup(*this, &pd1List, segments, position);
}

// A group counts as empty unless it has all of ORC, OBR and IPC, or has a timing or observation
// group. For example, ORC and OBR with no IPC, TQ1 or OBX give true here, and segments() then
// writes no order segments.
bool MessageOMI::OrderGroup::isEmpty() const
{
    return !(orc && obr && ipc) && timingGroups.empty() && observationGroups.empty();
}

// The group opens with the ORC at position and then reads until a segment that cannot belong to
// it. A false result means a segment came out of order or a sub-group failed; true needs both ORC
// and OBR.
bool MessageOMI::OrderGroup::parse(int& position, const SegmentList& segments)
{
    orc = take<hl7::ORC>(segments, position);
    while (!atEnd(segments, position)) {
        // Every detail needs the OBR, and nothing of the group follows the IPC.
        const bool observationAdmitted = obr && !ipc;
        // Each flag depends on the ones above it, so once a later section has a segment, every
        // earlier one is closed. For ORC, OBR, DG1, NTE: dg1List is no longer empty, so
        // ctdAdmitted and nteAdmitted are false and the NTE fails the group.
        const bool dg1Admitted = observationAdmitted && observationGroups.empty();
        const bool ctdAdmitted = dg1Admitted && dg1List.empty();
        const bool nteAdmitted = ctdAdmitted && ctdList.empty();
        // Timing groups and the OBR are accepted only before any detail, and the OBR only once,
        // because obr is set afterwards.
        const bool beforeDetails = !obr && !ipc && nteList.empty() && ctdList.empty() && dg1List.empty()
                                   && observationGroups.empty();
        switch (idAt(segments, position)) {
        // The next ORC starts another order; it is left unread at position.
        case SegmentId::ORC: return orc && obr;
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
        case SegmentId::IPC:
            // The IPC needs an OBR and may appear once; after it, observationAdmitted is false,
            // which closes every detail section.
            if (!obr || ipc)
                return false;
            ipc = take<IPC>(segments, position);
            break;
        // Any other segment ends the group without being consumed, so the caller can read on from
        // it.
        default: return orc && obr;
        }
    }
    return orc && obr;
}

MessageOMI::MessageOMI()
    : OrderMessage(MsgType::OMI, ProtocolVersion::V251)
{
}

bool MessageOMI::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    // The callback stores the header segment that validateOrder hands over.
    return validateOrder(*this, segments, error, [this](std::shared_ptr<MSH> header) { setHeader(header); });
}

std::vector<std::shared_ptr<Segment>> MessageOMI::segments() const
{
    SegmentList list;
    list.reserve(58);
    append(list, sftList);
    append(list, nteList);
    writePatientGroups(*this, list);
    // An empty order group leaves the message with only its software, note and patient segments.
    if (orderGroup.isEmpty())
        return list;
    // Written as ORC, timing groups, OBR, NTE, CTD, DG1, observations, IPC: the order parse
    // admits.
    list.push_back(orderGroup.orc);
    for (const TimingGroup& timing : orderGroup.timingGroups) {
        list.push_back(timing.tq1);
        append(list, timing.tq2List);
    }
    list.push_back(orderGroup.obr);
    append(list, orderGroup.nteList);
    append(list, orderGroup.ctdList);
    append(list, orderGroup.dg1List);
    for (const ObservationGroup& observation : orderGroup.observationGroups) {
        list.push_back(observation.obx);
        append(list, observation.nteList);
    }
    if (orderGroup.ipc)
        list.push_back(orderGroup.ipc);
    return list;
}

PatientInfo MessageOMI::patient() const { return patientOf(*this); }

RequestProcedure MessageOMI::procedureInfo() const
{
    // Logs once and returns the exception; each caller throws it.
    auto fail = [] {
        parserLog(Log::ERROR) << "Cannot convert message procedure info to DICOM";
        return ConvertToDicomError();
    };
    if (!orderGroup.obr)
        throw fail();
    RequestProcedure info;
    // The procedure code and the visit are read before the IPC check, so a message without an IPC
    // still throws after these reads. firstVisit gives null when there is no patient or no visit.
    conversion::readProcedureCode(info, *orderGroup.obr);
    conversion::readVisit(info, firstVisit(*this));
    if (!orderGroup.ipc)
        throw fail();
    const IPC& ipc = *orderGroup.ipc;
    info.id = ipc.procedureId();
    info.studyInstanceUid = ipc.studyUID();
    info.accessionNumber = ipc.accession();
    return info;
}

ProcedureStep MessageOMI::stepInfo() const
{
    auto fail = [] {
        parserLog(Log::ERROR) << "Cannot convert message step info to DICOM";
        return ConvertToDicomError();
    };
    ProcedureStep step;
    // startOf throws when no timing group has a valid start, before the OBR and IPC are checked.
    step.startDateTime = startOf(orderGroup.timingGroups);
    if (!orderGroup.obr)
        throw fail();
    step.performingPhysician = orderGroup.obr->toDicomTechnician();
    if (!orderGroup.ipc)
        throw fail();
    const IPC& ipc = *orderGroup.ipc;
    const hl7::types::CE& modality = ipc.modality();
    // An identifier alone ("MR^^DCM") is the usual form and names the modality
    // by itself; the alternate text counts only without an identifier.
    const QString code = modality.identifier.isEmpty() ? modality.alternateText : modality.identifier;
    const QString known = knownDicomModality(code);
    // When the lookup gives an empty string the raw code is kept, so an unknown code such as "XYZ"
    // becomes the modality "XYZ".
    step.modality = known.isEmpty() ? code : known;
    conversion::readStepCode(step, ipc.protocolCode());
    step.stationAeTitle = ipc.aeTitle();
    step.id = ipc.stepID();
    return step;
}

// These five delegate to helpers that accept a null ORC: reads give Unknown or 0, setters do
// nothing.
OrderEvent MessageOMI::orderEvent() const { return eventOf(orderGroup.orc); }

void MessageOMI::setOrderEvent(OrderEvent event) { setEventOf(orderGroup.orc, event); }

void MessageOMI::setOrderStatus(OrderStatus status) { setStatusOf(orderGroup.orc, status); }

quint32 MessageOMI::orderId() const { return orderIdOf(orderGroup.orc); }

hl7::types::EI MessageOMI::placerOrderNumber() const
{
    // Raw pointers are passed, and either may be null when the order lacks that segment.
    return placerOrderNumberOf(orderGroup.orc.get(), orderGroup.obr.get());
}

quint64 MessageOMI::procedureId() const
{
    // 0 when there is no IPC, and the same for stepId below.
    return orderGroup.ipc ? conversion::numberOf(orderGroup.ipc->procedureId()) : 0;
}

quint64 MessageOMI::stepId() const { return orderGroup.ipc ? conversion::numberOf(orderGroup.ipc->stepID()) : 0; }

} // namespace hl7::v251
