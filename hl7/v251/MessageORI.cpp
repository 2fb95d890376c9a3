/*
 * Reads and writes the ORI^O24 imaging order response and fills in its IPC and ORC.
 * OrderGroup::parse takes ORC, timing groups, OBRs, notes and one IPC, and segments() writes them
 * back through responseSegments with the IPC last. The setters work on firstOrderGroup inside
 * guarded, and ipcOf creates the IPC on demand, so IDs and the UID can be set on a group that had
 * none.
 */
#include "hl7/v251/MessageORI.h"

#include "hl7/v251/ResponseGrammar.h"

namespace hl7::v251 {

using namespace groups;

// A group is empty unless it has both ORC and IPC, or has any timing group, OBR or note.
bool MessageORI::OrderGroup::isEmpty() const
{
    return !(orc && ipc) && timingGroups.empty() && obrList.empty() && nteList.empty();
}

bool MessageORI::OrderGroup::parse(int& position, const SegmentList& segments)
{
    orc = take<hl7::ORC>(segments, position);
    while (!atEnd(segments, position)) {
        switch (idAt(segments, position)) {
        case SegmentId::ORC: return !obrList.empty();
        case SegmentId::TQ1:
            // Timing groups are closed by the first OBR, note or IPC.
            if (ipc || !obrList.empty() || !nteList.empty() || !readInto(timingGroups, segments, position))
                return false;
            break;
        case SegmentId::OBR:
            // OBRs repeat until a note; an IPC between them does not close them.
            if (!nteList.empty())
                return false;
            obrList.push_back(take<hl7::OBR>(segments, position));
            break;
        case SegmentId::NTE:
            if (obrList.empty())
                return false;
            nteList.push_back(segments[position++]);
            break;
        case SegmentId::IPC:
            // The IPC needs an OBR and is accepted once.
            if (obrList.empty() || ipc)
                return false;
            ipc = take<IPC>(segments, position);
            break;
        default: return !obrList.empty();
        }
    }
    return !obrList.empty();
}

bool MessageORI::ResponseGroup::parse(int& position, const SegmentList& segments)
{
    return readResponseGroup(*this, segments, position);
}

MessageORI::MessageORI()
    : OrderResponseMessage(MsgType::ORI, ProtocolVersion::V251)
{
}

bool MessageORI::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    return validateResponse(*this, segments, error, [this](std::shared_ptr<MSH> header) { setHeader(header); });
}

std::vector<std::shared_ptr<Segment>> MessageORI::segments() const
{
    return responseSegments(*this, 15, [](const OrderGroup& order, SegmentList& list) {
        list.push_back(order.orc);
        for (const TimingGroup& timing : order.timingGroups) {
            list.push_back(timing.tq1);
            append(list, timing.tq2List);
        }
        list.insert(list.end(), order.obrList.begin(), order.obrList.end());
        append(list, order.nteList);
        if (order.ipc)
            list.push_back(order.ipc);
    });
}

namespace {

// Returns the group's own pointer by reference, creating an empty IPC when there is none, so
// callers always get a non-null IPC that stays in the group.
std::shared_ptr<IPC>& ipcOf(MessageORI::OrderGroup& order)
{
    if (!order.ipc)
        order.ipc = std::make_shared<IPC>();
    return order.ipc;
}

} // namespace

void MessageORI::setIds(unsigned int orderId, int procedureId, int stepId)
{
    guarded("Cannot set IDs in response message. ", [&] {
        OrderGroup& order = firstOrderGroup(*this);
        // Creating the IPC first means a response built without one still carries the step and
        // procedure IDs.
        std::shared_ptr<IPC>& ipc = ipcOf(order);
        ipc->setStepID(QString::number(stepId));
        ipc->setProcedureId(QString::number(procedureId));
        // The order ID is written only when the group has an ORC.
        if (order.orc)
            order.orc->setInternalId(QString::number(orderId));
    });
}

void MessageORI::setStudyUID(const QString& uid)
{
    guarded("Cannot set study UID in response message. ",
            [&] { ipcOf(firstOrderGroup(*this))->setStudyUID(uid); });
}

void MessageORI::setOrderEvent(OrderEvent event)
{
    guarded("Cannot set order event type in message. ", [&] {
        if (const auto& orc = firstOrderGroup(*this).orc)
            orc->setEvent(event);
    });
}

void MessageORI::setOrderStatus(OrderStatus status)
{
    guarded("Cannot set order status in message. ", [&] {
        if (const auto& orc = firstOrderGroup(*this).orc)
            orc->setStatus(status);
    });
}

} // namespace hl7::v251
