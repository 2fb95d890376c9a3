/*
 * Builds and edits the ORR^O02 response. validateSegments walks the segments with a small state
 * machine and sorts each one into the message lists or into response groups and their orders;
 * segments() flattens those back in a fixed order. Each setter changes only the first order of the
 * first group. When firstOrder finds no such order, the std::out_of_range it throws is caught and
 * logged.
 */
#include "hl7/model/MessageORR.h"

#include "hl7/model/MSH.h"

#include <stdexcept>

namespace hl7 {

MessageORR::MessageORR(ProtocolVersion version)
    : OrderResponseMessage(MsgType::ORR, version)
{
}

MessageORR::Order& MessageORR::firstOrder() { return responses.at(0).orders.at(0); }

void MessageORR::setIds(unsigned int orderId, int procedureId, int stepId)
{
    try {
        Order& order = firstOrder();
        if (order.orc)
            order.orc->setInternalId(QString::number(orderId));
        if (order.obr) {
            order.obr->setInternalId(QString::number(procedureId));
            order.obr->setStepID(QString::number(stepId));
        }
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set IDs in response message. " << exception.what();
    }
}

void MessageORR::setStudyUID(const QString& uid)
{
    try {
        Order& order = firstOrder();
        // Replaces any parsed ZDS with a new one that holds only this UID, and creates one even
        // when the order had none.
        order.zds = std::make_shared<ZDS>();
        order.zds->setStudyUID(uid);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set study UID in response message. " << exception.what();
    }
}

void MessageORR::setOrderEvent(OrderEvent event)
{
    try {
        if (Order& order = firstOrder(); order.orc)
            order.orc->setEvent(event);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order event type in message. " << exception.what();
    }
}

void MessageORR::setOrderStatus(OrderStatus status)
{
    try {
        if (Order& order = firstOrder(); order.orc)
            order.orc->setStatus(status);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order status in message. " << exception.what();
    }
}

bool MessageORR::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    // Errors carry the 1-based segment number position + 1; withId is false when no segment exists
    // at position to name.
    auto refuse = [&](int position, bool withId) {
        error.segmentSequence = position + 1;
        if (withId)
            error.segmentId = segments[position]->encodedId();
        error.errorCode = ErrorCode::SegmentSequenceError;
        error.severity = ErrorLevel::E;
        return false;
    };
    const int count = static_cast<int>(segments.size());
    // An empty list is reported at segment 1, and a list holding only the header at segment 2.
    if (count == 0)
        return refuse(0, false);
    auto header = std::dynamic_pointer_cast<MSH>(segments[0]);
    if (!header)
        return refuse(0, true);
    setHeader(header);
    if (count == 1)
        return refuse(1, false);
    msa = std::dynamic_pointer_cast<MSA>(segments[1]);
    if (!msa)
        return refuse(1, true);

    // state says where an NTE belongs: Message before any PID or ORC, Patient after a PID, Order
    // after an ORC. group and order point into responses and are reassigned right after every push
    // that can move their targets.
    enum class State { Message, Patient, Order } state = State::Message;
    ResponseGroup* group = nullptr;
    Order* order = nullptr;
    // An order is complete once it has both ORC and OBR; a new PID or ORC, or the end of the list,
    // is refused while the current order is not complete.
    auto complete = [&] { return order->orc && order->obr; };
    for (int position = 2; position < count; ++position) {
        const std::shared_ptr<Segment>& segment = segments[position];
        switch (segment->id()) {
        case SegmentId::ERR:
            // ERR must come before message notes and groups, and the version's addError must
            // accept it: MSH MSA NTE ERR is refused at segment 4.
            if (!responses.empty() || !notes.empty() || !addError(segment))
                return refuse(position, true);
            break;
        case SegmentId::NTE:
            if (state == State::Message)
                notes.push_back(segment);
            else if (state == State::Patient)
                group->notes.push_back(segment);
            else if (complete() && !order->cti)
                order->notes.push_back(segment);
            else
                return refuse(position, true);
            break;
        case SegmentId::PID:
            if (order && !complete())
                return refuse(position, true);
            responses.push_back(ResponseGroup{std::dynamic_pointer_cast<PID>(segment), {}, {}});
            group = &responses.back();
            order = nullptr;
            state = State::Patient;
            break;
        case SegmentId::ORC:
            if (order && !complete())
                return refuse(position, true);
            // An ORC before any PID opens a group without a PID.
            if (!group) {
                responses.emplace_back();
                group = &responses.back();
            }
            group->orders.push_back(Order{std::dynamic_pointer_cast<ORC>(segment), nullptr, nullptr, {}, nullptr});
            order = &group->orders.back();
            state = State::Order;
            break;
        case SegmentId::OBR:
            // OBR and ZDS may come in either order after the ORC, each only once, and both before
            // the order's notes and CTI.
            if (!order || !order->orc || order->obr || order->cti || !order->notes.empty())
                return refuse(position, true);
            order->obr = std::dynamic_pointer_cast<OBR>(segment);
            break;
        case SegmentId::ZDS:
            if (!order || !order->orc || order->zds || order->cti || !order->notes.empty())
                return refuse(position, true);
            order->zds = std::dynamic_pointer_cast<ZDS>(segment);
            break;
        case SegmentId::CTI:
            // A single CTI closes the order; after it only a new PID or ORC fits.
            if (!order || !complete() || order->cti)
                return refuse(position, true);
            order->cti = segment;
            break;
        default: return refuse(position, true);
        }
    }
    // A trailing incomplete order is reported at the last segment's number.
    if (order && !complete())
        return refuse(count - 1, false);
    return true;
}

std::vector<std::shared_ptr<Segment>> MessageORR::segments() const
{
    // The header is not listed. Each order comes out as ORC, ZDS, OBR, notes, CTI, so a ZDS
    // accepted after its OBR is written before it.
    std::vector<std::shared_ptr<Segment>> list;
    if (msa)
        list.push_back(msa);
    list.insert(list.end(), errors.begin(), errors.end());
    list.insert(list.end(), notes.begin(), notes.end());
    for (const ResponseGroup& group : responses) {
        if (group.pid)
            list.push_back(group.pid);
        list.insert(list.end(), group.notes.begin(), group.notes.end());
        for (const Order& order : group.orders) {
            if (order.orc)
                list.push_back(order.orc);
            if (order.zds)
                list.push_back(order.zds);
            if (order.obr)
                list.push_back(order.obr);
            list.insert(list.end(), order.notes.begin(), order.notes.end());
            if (order.cti)
                list.push_back(order.cti);
        }
    }
    return list;
}

} // namespace hl7
