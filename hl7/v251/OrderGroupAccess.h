/*
 * Templates that read, write and convert the patient groups and the order group's ORC, for any
 * message type whose fields have the names used here. readPatientGroup parses a patient group,
 * writePatientGroups writes it back in the same order, and pd1ListOf lets one writer serve groups
 * with or without PD1s. The conversion helpers log and throw ConvertToDicomError when data is
 * missing, while the ORC helpers accept a null ORC.
 */
#pragma once

#include "hl7/model/ORC.h"
#include "hl7/model/OrderConversion.h"
#include "hl7/v251/GroupReader.h"

#include <stdexcept>

// What the general and the imaging order message read alike from their
// patient groups and their order group's ORC.
namespace hl7::v251::groups {

// Takes a patient group at its PID; the PD1 list is null where the message
// has none, and a PD1 then ends the group.
template <typename Group>
bool readPatientGroup(Group& group, SegmentList* pd1List, const SegmentList& segments, int& position)
{
    // Each flag depends on the ones above it, so a later section closes every earlier one. For
    // PID, PV1, NK1: visitGroups is no longer empty, so nk1Admitted is false and the NK1 fails the
    // group.
    group.pid = take<hl7::PID>(segments, position);
    while (!atEnd(segments, position)) {
        const std::shared_ptr<Segment>& segment = segments[position];
        const bool guarantorAdmitted = group.al1List.empty();
        const bool insuranceAdmitted = guarantorAdmitted && group.gt1List.empty();
        const bool visitAdmitted = insuranceAdmitted && group.insuranceList.empty();
        const bool nk1Admitted = visitAdmitted && group.visitGroups.empty();
        const bool nteAdmitted = nk1Admitted && group.nk1List.empty();
        switch (segment->id()) {
        case SegmentId::PD1:
            // A PD1 in a message without PD1s ends the group there, unread.
            if (!pd1List)
                return group.pid && !group.visitGroups.empty();
            // Any number of PD1s may follow the PID, but only before notes and the later sections.
            if (!nteAdmitted || !group.nteList.empty())
                return false;
            pd1List->push_back(segments[position++]);
            break;
        case SegmentId::NTE:
            if (!nteAdmitted)
                return false;
            group.nteList.push_back(segments[position++]);
            break;
        case SegmentId::NK1:
            if (!nk1Admitted)
                return false;
            group.nk1List.push_back(segments[position++]);
            break;
        case SegmentId::PV1:
            if (!visitAdmitted || !readInto(group.visitGroups, segments, position))
                return false;
            break;
        case SegmentId::IN1:
        case SegmentId::IN2:
        case SegmentId::IN3: {
            // IN2 follows an IN1, IN3 an IN1 or IN2.
            const SegmentId last = group.insuranceList.empty() ? SegmentId::Unknown : group.insuranceList.back()->id();
            if (!insuranceAdmitted || (segment->id() == SegmentId::IN2 && last != SegmentId::IN1)
                || (segment->id() == SegmentId::IN3 && last != SegmentId::IN1 && last != SegmentId::IN2))
                return false;
            group.insuranceList.push_back(segments[position++]);
            break;
        }
        case SegmentId::GT1:
            if (!guarantorAdmitted)
                return false;
            group.gt1List.push_back(segments[position++]);
            break;
        // AL1 is always accepted, and its presence closes the guarantor and every earlier section.
        case SegmentId::AL1: group.al1List.push_back(segments[position++]); break;
        default: return group.pid && !group.visitGroups.empty();
        }
    }
    // A group is valid only with a PID and at least one visit.
    return group.pid && !group.visitGroups.empty();
}

// The PD1 list of a patient group that has one, else an empty list.
template <typename Group>
auto pd1ListOf(const Group& group, int) -> decltype((group.pd1List))
{
    return group.pd1List;
}

template <typename Group>
const SegmentList& pd1ListOf(const Group&, long)
{
    // A single shared empty list, returned by reference for groups that have no PD1s.
    static const SegmentList none;
    return none;
}

template <typename Message>
void writePatientGroups(const Message& message, SegmentList& list)
{
    // Writes in the order readPatientGroup admits, so the written segments parse again.
    for (const auto& patient : message.patientGroups) {
        list.push_back(patient.pid);
        append(list, pd1ListOf(patient, 0));
        append(list, patient.nteList);
        append(list, patient.nk1List);
        for (const auto& visit : patient.visitGroups) {
            list.push_back(visit.pv1);
            append(list, visit.pv2List);
        }
        append(list, patient.insuranceList);
        append(list, patient.gt1List);
        append(list, patient.al1List);
    }
}

// The PV1 of the first visit of the first patient, or null.
template <typename Message>
const hl7::PV1* firstVisit(const Message& message)
{
    if (message.patientGroups.empty() || message.patientGroups.front().visitGroups.empty())
        return nullptr;
    return message.patientGroups.front().visitGroups.front().pv1.get();
}

template <typename Message>
PatientInfo patientOf(const Message& message)
{
    if (message.patientGroups.empty()) {
        parserLog(Log::ERROR) << "Cannot convert message patient info to DICOM";
        throw ConvertToDicomError();
    }
    try {
        return conversion::patientOf(*message.patientGroups.front().pid, firstVisit(message),
                                     observationsOf(message.orderGroup.observationGroups),
                                     message.orderGroup.obr.get());
    } catch (const ConvertToDicomError&) {
        throw;
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Unknown exception where get patient info. " << exception.what();
        throw ConvertToDicomError();
    }
}

// The first valid start among the timing groups; throws without one.
template <typename TimingGroups>
QDateTime startOf(const TimingGroups& timingGroups)
{
    // Returns the first valid start; with an invalid start in the first group and a valid one in
    // the second, the second's is used.
    for (const auto& timing : timingGroups)
        if (const QDateTime start = timing.tq1->start(); start.isValid())
            return start;
    parserLog(Log::ERROR) << "Message field start datetime is missing";
    throw ConvertToDicomError();
}

inline OrderEvent eventOf(const std::shared_ptr<hl7::ORC>& orc) { return orc ? orc->event() : OrderEvent::Unknown; }

inline quint32 orderIdOf(const std::shared_ptr<hl7::ORC>& orc)
{
    // 0 without an ORC; the entity identifier is converted to a number and narrowed to 32 bits.
    return orc ? static_cast<quint32>(conversion::numberOf(orc->internalId().entityIdentifier)) : 0;
}

inline void setEventOf(const std::shared_ptr<hl7::ORC>& orc, OrderEvent event)
{
    // Errors are logged and swallowed, so no std::exception leaves this setter or setStatusOf.
    try {
        if (orc)
            orc->setEvent(event);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order event type in message. " << exception.what();
    }
}

inline void setStatusOf(const std::shared_ptr<hl7::ORC>& orc, OrderStatus status)
{
    try {
        if (orc)
            orc->setStatus(status);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order status in message. " << exception.what();
    }
}

} // namespace hl7::v251::groups
