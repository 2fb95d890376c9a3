/*
 * Reads and writes the ORG^O20 general order response and fills in its order fields.
 * OrderGroup::parse takes ORC, optional ZDS, timing groups, OBRs, notes and one CTI in that order;
 * segments() writes them back in that order through responseSegments. Each setter works on
 * firstOrderGroup inside guarded, which receives the message prefix for the failure.
 */
#include "hl7/v251/MessageORG.h"

#include "hl7/v251/ResponseGrammar.h"

namespace hl7::v251 {

using namespace groups;

// A PID followed by its NTE segments.
bool MessageORG::PatientGroup::parse(int& position, const SegmentList& segments)
{
    return readSimple(segments, position, pid, SegmentId::NTE, nteList);
}

// A group is empty unless it has both ORC and ZDS, or has any timing group, OBR, note or CTI.
bool MessageORG::OrderGroup::isEmpty() const
{
    return !(orc && zds) && timingGroups.empty() && obrList.empty() && nteList.empty() && ctiList.empty();
}

// Success needs at least one OBR; the next ORC or any segment outside the group ends it without
// being consumed.
bool MessageORG::OrderGroup::parse(int& position, const SegmentList& segments)
{
    orc = take<hl7::ORC>(segments, position);
    while (!atEnd(segments, position)) {
        switch (idAt(segments, position)) {
        case SegmentId::ORC: return !obrList.empty();
        case SegmentId::ZDS:
            // A ZDS is accepted once, and only directly after the ORC, before any other segment of
            // the group.
            if (zds || !timingGroups.empty() || !obrList.empty() || !nteList.empty() || !ctiList.empty())
                return false;
            zds = take<hl7::ZDS>(segments, position);
            break;
        case SegmentId::TQ1:
            if (!obrList.empty() || !nteList.empty() || !ctiList.empty()
                || !readInto(timingGroups, segments, position))
                return false;
            break;
        case SegmentId::OBR:
            // OBRs may repeat until a note or CTI arrives.
            if (!nteList.empty() || !ctiList.empty())
                return false;
            obrList.push_back(take<hl7::OBR>(segments, position));
            break;
        case SegmentId::NTE:
            if (obrList.empty() || !ctiList.empty())
                return false;
            nteList.push_back(segments[position++]);
            break;
        case SegmentId::CTI:
            // Only one CTI is accepted, and it closes the notes and the OBRs too.
            if (obrList.empty() || !ctiList.empty())
                return false;
            ctiList.push_back(segments[position++]);
            break;
        default: return !obrList.empty();
        }
    }
    return !obrList.empty();
}

bool MessageORG::ResponseGroup::parse(int& position, const SegmentList& segments)
{
    return readResponseGroup(*this, segments, position);
}

MessageORG::MessageORG()
    : OrderResponseMessage(MsgType::ORG, ProtocolVersion::V251)
{
}

bool MessageORG::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    return validateResponse(*this, segments, error, [this](std::shared_ptr<MSH> header) { setHeader(header); });
}

std::vector<std::shared_ptr<Segment>> MessageORG::segments() const
{
    return responseSegments(*this, 16, [](const OrderGroup& order, SegmentList& list) {
        list.push_back(order.orc);
        if (order.zds)
            list.push_back(order.zds);
        for (const TimingGroup& timing : order.timingGroups) {
            list.push_back(timing.tq1);
            append(list, timing.tq2List);
        }
        list.insert(list.end(), order.obrList.begin(), order.obrList.end());
        append(list, order.nteList);
        append(list, order.ctiList);
    });
}

// The ORC gets the order ID if present; the procedure ID and step ID go into the first OBR.
// obrList.at(0) throws std::out_of_range when there is no OBR, after the ORC's ID has already been
// set.
void MessageORG::setIds(unsigned int orderId, int procedureId, int stepId)
{
    guarded("Cannot set IDs in response message. ", [&] {
        OrderGroup& order = firstOrderGroup(*this);
        if (order.orc)
            order.orc->setInternalId(QString::number(orderId));
        const std::shared_ptr<hl7::OBR>& obr = order.obrList.at(0);
        obr->setInternalId(QString::number(procedureId));
        obr->setStepID(QString::number(stepId));
    });
}

void MessageORG::setStudyUID(const QString& uid)
{
    guarded("Cannot set study UID in response message. ", [&] {
        // Any existing ZDS is replaced by a new one that holds only this UID.
        auto zds = std::make_shared<ZDS>();
        zds->setStudyUID(uid);
        firstOrderGroup(*this).zds = std::move(zds);
    });
}

void MessageORG::setOrderEvent(OrderEvent event)
{
    guarded("Cannot set order event type in message. ", [&] {
        // With no ORC in the first order group, the event is not stored anywhere.
        if (const auto& orc = firstOrderGroup(*this).orc)
            orc->setEvent(event);
    });
}

void MessageORG::setOrderStatus(OrderStatus status)
{
    guarded("Cannot set order status in message. ", [&] {
        if (const auto& orc = firstOrderGroup(*this).orc)
            orc->setStatus(status);
    });
}

} // namespace hl7::v251
