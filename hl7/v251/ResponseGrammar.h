#pragma once

#include "hl7/model/MSA.h"
#include "hl7/model/MSH.h"
#include "hl7/v251/GroupReader.h"

#include <functional>
#include <stdexcept>

// The message level that the general and the imaging order response share:
// MSA, errors, software and notes, then response groups at each PID.
namespace hl7::v251::groups {

template <typename Response>
bool validateResponse(Response& message, const SegmentList& segments, ErrorInfo& error,
                      const std::function<void(std::shared_ptr<MSH>)>& setHeader)
{
    if (segments.empty())
        return refuse(error, segments, 0);
    auto header = std::dynamic_pointer_cast<MSH>(segments.front());
    if (!header)
        return refuse(error, segments, 0);
    setHeader(header);
    int position = 1;
    while (!atEnd(segments, position)) {
        const bool responded = !message.responseGroups.empty();
        const bool nteAdmitted = message.msa && !responded;
        const bool sftAdmitted = nteAdmitted && message.nteList.empty();
        const bool errAdmitted = sftAdmitted && message.sftList.empty();
        switch (idAt(segments, position)) {
        case SegmentId::MSA:
            if (message.msa || !message.errList.empty() || !message.sftList.empty() || !message.nteList.empty()
                || responded)
                return refuse(error, segments, position);
            message.msa = take<MSA>(segments, position);
            break;
        case SegmentId::ERR:
            if (!errAdmitted)
                return refuse(error, segments, position);
            message.errList.push_back(segments[position++]);
            break;
        case SegmentId::SFT:
            if (!sftAdmitted)
                return refuse(error, segments, position);
            message.sftList.push_back(segments[position++]);
            break;
        case SegmentId::NTE:
            if (!nteAdmitted)
                return refuse(error, segments, position);
            message.nteList.push_back(segments[position++]);
            break;
        case SegmentId::PID:
            if (!message.msa || !readInto(message.responseGroups, segments, position))
                return refuse(error, segments, position);
            break;
        default: return refuse(error, segments, position);
        }
    }
    return message.msa && !message.responseGroups.empty();
}

// A response group: patient groups, then the order group that ends it.
template <typename Group>
bool readResponseGroup(Group& group, const SegmentList& segments, int& position)
{
    auto valid = [&] { return !group.patientGroups.empty() && !group.orderGroup.isEmpty(); };
    while (!atEnd(segments, position)) {
        switch (idAt(segments, position)) {
        case SegmentId::PID:
            if (!group.orderGroup.isEmpty() || !readInto(group.patientGroups, segments, position))
                return false;
            break;
        case SegmentId::ORC:
            if (group.patientGroups.empty() || !group.orderGroup.parse(position, segments))
                return false;
            return valid();
        default: return valid();
        }
    }
    return valid();
}

// MSA, errors, software, notes and the patients of each response group;
// `writeOrder` adds each group's order.
template <typename Response, typename WriteOrder>
SegmentList responseSegments(const Response& message, std::size_t room, WriteOrder writeOrder)
{
    SegmentList list;
    list.reserve(room);
    list.push_back(message.msa);
    append(list, message.errList);
    append(list, message.sftList);
    append(list, message.nteList);
    for (const auto& response : message.responseGroups) {
        for (const auto& patient : response.patientGroups) {
            list.push_back(patient.pid);
            append(list, patient.nteList);
        }
        if (!response.orderGroup.isEmpty())
            writeOrder(response.orderGroup, list);
    }
    return list;
}

// The order group of the first response group; throws std::out_of_range
// when there is none, which the setters log.
template <typename Response>
auto& firstOrderGroup(Response& message)
{
    return message.responseGroups.at(0).orderGroup;
}

// Runs a setter, logging what stops it with the setter's own text.
template <typename Setter>
void guarded(const char* failure, Setter setter)
{
    try {
        setter();
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << failure << exception.what();
    }
}

} // namespace hl7::v251::groups
