/*
 * Checks the segment order of a received order message against its grammar and reads the order
 * from the segments it keeps. validateSegments walks the list once. validatePIDSection and the
 * helpers it calls take the position by reference and leave it on the last segment they took, so
 * the caller's increment lands on the next one. Segments the conversions need go to named members,
 * and the rest to otherSegments. patient, procedureInfo and stepInfo throw ConvertToDicomError
 * when a member they need is missing; the id getters return 0 instead.
 */
#include "hl7/model/MessageORM.h"

#include "hl7/model/MSH.h"
#include "hl7/model/OrderConversion.h"

#include <stdexcept>

namespace hl7 {

namespace {

// OBR and the other segments that open an order detail group.
bool isOrderDetail(SegmentId id)
{
    return id == SegmentId::OBR || id == SegmentId::RQD || id == SegmentId::RQ1 || id == SegmentId::RXO
           || id == SegmentId::ODS || id == SegmentId::ODT;
}

// Fills error for a refusal at the 0-based index position. The reported sequence is 1-based, and
// the segment id is added only when position lies inside the list.
bool refuse(ErrorInfo& error, const std::vector<std::shared_ptr<Segment>>& segments, int position)
{
    error.segmentSequence = position + 1;
    if (position < static_cast<int>(segments.size()))
        error.segmentId = segments[position]->encodedId();
    error.errorCode = ErrorCode::SegmentSequenceError;
    error.severity = ErrorLevel::E;
    return false;
}

} // namespace

MessageORM::MessageORM(ProtocolVersion version)
    : OrderMessage(MsgType::ORM, version)
{
}

bool MessageORM::validateSegments(std::vector<std::shared_ptr<Segment>>&& segments, ErrorInfo& error)
{
    if (segments.empty()) {
        error.segmentSequence = 1;
        error.errorCode = ErrorCode::SegmentSequenceError;
        error.severity = ErrorLevel::E;
        return false;
    }
    // Only otherSegments is cleared here; pid, pv1, observations and the other members keep
    // whatever earlier calls left unless a section sets them again.
    otherSegments.clear();
    otherSegments.reserve(segments.size() - 1);
    auto header = std::dynamic_pointer_cast<MSH>(segments.front());
    if (!header)
        return refuse(error, segments, 0);
    setHeader(header);
    const int count = static_cast<int>(segments.size());
    // A header with nothing after it is refused without filling error.
    if (count == 1)
        return false;

    // sectionAccepted becomes true with the patient section and orderSeen with the first order.
    // NTEs and the PID are allowed only before both, and an ORC only after the patient section.
    bool sectionAccepted = false;
    bool orderSeen = false;
    for (int position = 1; position < count; ++position) {
        switch (segments[position]->id()) {
        case SegmentId::NTE:
            if (sectionAccepted || orderSeen)
                return refuse(error, segments, position);
            otherSegments.push_back(segments[position]);
            break;
        case SegmentId::PID:
            if (sectionAccepted || orderSeen)
                return refuse(error, segments, position);
            // The helper leaves position on the last segment of the patient section, so the loop's
            // increment moves to the next segment.
            sectionAccepted = validatePIDSection(segments, position, count);
            if (!sectionAccepted)
                return refuse(error, segments, position);
            break;
        case SegmentId::ORC:
            if (!sectionAccepted || !validateORCSection(segments, position, count))
                return refuse(error, segments, position);
            orderSeen = true;
            break;
        default: return refuse(error, segments, position);
        }
    }
    // accepted gets every segment after the header only when a patient section was read. Example:
    // MSH, NTE, PID passes; MSH, ORC fails at sequence 2; MSH, NTE ends false with error
    // untouched.
    if (sectionAccepted)
        accepted.assign(segments.begin() + 1, segments.end());
    return sectionAccepted;
}

// Within the patient section, the PID comes first. PD1 must precede any NTE, visit, insurance or
// guarantor, and NTEs must precede the visit, insurance and guarantor. One PV1 group precedes
// insurance, guarantor and allergy, IN1 groups precede a guarantor, GT1s precede any AL1, and AL1s
// may come anywhere after the PID.
bool MessageORM::validatePIDSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    if (position >= count)
        return false;
    bool first = true, nte = false, visit = false, insurance = false, guarantor = false, allergy = false;
    for (; position < count; ++position, first = false) {
        const std::shared_ptr<Segment>& segment = segments[position];
        switch (segment->id()) {
        case SegmentId::PID:
            if (!first)
                return false;
            pid = std::dynamic_pointer_cast<PID>(segment);
            break;
        case SegmentId::PD1:
            if (first || nte || visit || insurance || guarantor)
                return false;
            otherSegments.push_back(segment);
            break;
        case SegmentId::NTE:
            if (first || visit || insurance || guarantor)
                return false;
            otherSegments.push_back(segment);
            nte = true;
            break;
        case SegmentId::PV1:
            if (first || visit || insurance || guarantor || allergy || !validatePVSection(segments, position, count))
                return false;
            visit = true;
            break;
        case SegmentId::IN1:
            if (first || guarantor || !validateINSection(segments, position, count))
                return false;
            insurance = true;
            break;
        case SegmentId::GT1:
            if (first || allergy)
                return false;
            otherSegments.push_back(segment);
            guarantor = true;
            break;
        case SegmentId::AL1:
            if (first)
                return false;
            otherSegments.push_back(segment);
            allergy = true;
            break;
        // The first segment the section does not know ends it. position steps back onto the last
        // segment taken, so the caller sees the unknown one next; if the unknown segment came
        // first, the section is refused.
        default: --position; return !first;
        }
    }
    return true;
}

// The visit group is one PV1 followed by any PV2s; a PV2 before the PV1, or a second PV1, ends the
// group with a refusal.
bool MessageORM::validatePVSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    if (position >= count)
        return false;
    for (bool first = true; position < count; ++position, first = false) {
        const std::shared_ptr<Segment>& segment = segments[position];
        if (segment->id() == SegmentId::PV1) {
            if (!first)
                return false;
            pv1 = std::dynamic_pointer_cast<PV1>(segment);
        } else if (segment->id() == SegmentId::PV2 && !first) {
            otherSegments.push_back(segment);
        } else {
            --position;
            return !first;
        }
    }
    return true;
}

bool MessageORM::validateINSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    // IN1 opens the group, IN2s follow, and IN3s come only after an IN2 with no IN2 after them. A
    // second IN1 in the same run is refused rather than taken as a new group, and every segment
    // taken goes to otherSegments.
    bool in1 = false, in2 = false, in3 = false;
    for (; position < count; ++position) {
        const std::shared_ptr<Segment>& segment = segments[position];
        switch (segment->id()) {
        case SegmentId::IN1:
            if (in1)
                return false;
            in1 = true;
            break;
        case SegmentId::IN2:
            if (in3)
                return false;
            in2 = true;
            break;
        case SegmentId::IN3:
            if (!in2)
                return false;
            in3 = true;
            break;
        default: --position; return true;
        }
        otherSegments.push_back(segment);
    }
    return true;
}

bool MessageORM::validateOBXSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    // Needs at least one OBX, with NTEs only after an OBX; each OBX is appended to observations,
    // which is not cleared here.
    if (position >= count)
        return false;
    bool observation = false;
    for (; position < count; ++position) {
        const std::shared_ptr<Segment>& segment = segments[position];
        if (segment->id() == SegmentId::OBX) {
            observations.push_back(std::dynamic_pointer_cast<OBX>(segment));
            observation = true;
        } else if (segment->id() == SegmentId::NTE && observation) {
            otherSegments.push_back(segment);
        } else {
            --position;
            return observation;
        }
    }
    return true;
}

bool MessageORM::validateOrderSection(const OrderSectionRules& rules,
                                      const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    // The order group is an ORC first, then detail groups, FT1s only when rules.charges is set,
    // CTIs, and at most one BLG, in that order. A ZDS may come anywhere after the ORC, and the
    // last one is kept. taken turns true through the loop increment once the ORC is in.
    bool taken = false, charge = false, cti = false, blg = false;
    for (; position < count; ++position, taken = true) {
        const std::shared_ptr<Segment>& segment = segments[position];
        const SegmentId id = segment->id();
        if (id == SegmentId::ORC) {
            if (taken)
                return false;
            orc = std::dynamic_pointer_cast<ORC>(segment);
        } else if (!taken) {
            return false;
        } else if (isOrderDetail(id)) {
            // A detail group takes every detail segment it can, so another
            // one only starts after a ZDS ended the group before.
            if (charge || cti || blg || !validateOBRSection(segments, position, count))
                return false;
        } else if (id == SegmentId::FT1 && rules.charges) {
            if (cti || blg)
                return false;
            otherSegments.push_back(segment);
            charge = true;
        } else if (id == SegmentId::CTI) {
            if (blg)
                return false;
            otherSegments.push_back(segment);
            cti = true;
        } else if (id == SegmentId::BLG) {
            if (blg)
                return false;
            otherSegments.push_back(segment);
            blg = true;
        } else if (id == SegmentId::ZDS) {
            zds = std::dynamic_pointer_cast<ZDS>(segment);
        } else {
            // An unknown segment ends the group and is left for the caller, as in
            // validatePIDSection.
            --position;
            return true;
        }
    }
    return true;
}

bool MessageORM::validateDetailSection(const OrderSectionRules& rules,
                                       const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    // The detail group is one opening detail segment, of which only an OBR goes to obr. Then come
    // NTEs, then rules.detailSupplement segments (only one unless rules.supplementRepeats is set),
    // then one OBX run, each kind only before the later ones.
    bool taken = false, supplemented = false, observed = false;
    for (; position < count; ++position, taken = true) {
        const std::shared_ptr<Segment>& segment = segments[position];
        const SegmentId id = segment->id();
        if (isOrderDetail(id)) {
            if (taken)
                return false;
            if (id == SegmentId::OBR)
                obr = std::dynamic_pointer_cast<OBR>(segment);
            else
                otherSegments.push_back(segment);
        } else if (!taken) {
            return false;
        } else if (id == SegmentId::NTE) {
            if (supplemented || observed)
                return false;
            otherSegments.push_back(segment);
        } else if (id == rules.detailSupplement) {
            if (observed || (supplemented && !rules.supplementRepeats))
                return false;
            otherSegments.push_back(segment);
            supplemented = true;
        } else if (id == SegmentId::OBX) {
            if (observed || !validateOBXSection(segments, position, count))
                return false;
            observed = true;
        } else {
            --position;
            return true;
        }
    }
    return true;
}

PatientInfo MessageORM::patient() const
{
    if (!pid) {
        parserLog(Log::ERROR) << "Cannot convert message patient info to DICOM";
        throw ConvertToDicomError();
    }
    // Needs the PID; the PV1 and OBR pointers are passed null when those segments were not read.
    return conversion::patientOf(*pid, pv1.get(), observations, obr.get());
}

RequestProcedure MessageORM::procedureInfo() const
{
    if (!obr) {
        parserLog(Log::ERROR) << "Cannot convert message procedure info to DICOM";
        throw ConvertToDicomError();
    }
    // Needs the OBR; the visit may be absent, and the study UID is taken from ZDS only when one
    // was read.
    RequestProcedure info;
    conversion::readProcedureCode(info, *obr);
    info.accessionNumber = obr->accession();
    info.id = obr->internalId();
    conversion::readVisit(info, pv1.get());
    if (zds)
        info.studyInstanceUid = zds->studyUID();
    return info;
}

ProcedureStep MessageORM::stepInfo() const
{
    // The start time is the start of the first ORC timing entry. It is checked before the OBR, so
    // a message lacking both reports the missing start time.
    ProcedureStep step;
    if (orc) {
        const std::vector<types::TQ> timing = orc->timing();
        if (!timing.empty())
            step.startDateTime = timing.front().startTime();
    }
    if (!step.startDateTime.isValid()) {
        parserLog(Log::ERROR) << "Message field start datetime is missing";
        throw ConvertToDicomError();
    }
    if (!obr) {
        parserLog(Log::ERROR) << "Cannot convert message step info to DICOM";
        throw ConvertToDicomError();
    }
    step.modality = toDicomModality(obr->serviceId());
    step.performingPhysician = obr->toDicomTechnician();
    if (const auto& service = obr->universalServiceId())
        conversion::readStepCode(step, *service);
    step.id = obr->stepID();
    return step;
}

OrderEvent MessageORM::orderEvent() const { return orc ? orc->event() : OrderEvent::Unknown; }

// Without an ORC nothing changes; an exception from the ORC is logged and not passed on.
void MessageORM::setOrderEvent(OrderEvent event)
{
    try {
        if (orc)
            orc->setEvent(event);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order event type in message. " << exception.what();
    }
}

void MessageORM::setOrderStatus(OrderStatus status)
{
    try {
        if (orc)
            orc->setStatus(status);
    } catch (const std::exception& exception) {
        parserLog(Log::ERROR) << "Cannot set order status in message. " << exception.what();
    }
}

// These ids are parsed as base-10 numbers; without the segment, or when the text is not a number,
// the result is 0.
quint32 MessageORM::orderId() const
{
    return orc ? static_cast<quint32>(orc->internalId().entityIdentifier.toULong(nullptr, 10)) : 0;
}

types::EI MessageORM::placerOrderNumber() const { return placerOrderNumberOf(orc.get(), obr.get()); }

quint64 MessageORM::procedureId() const { return obr ? obr->internalId().toULongLong(nullptr, 10) : 0; }

quint64 MessageORM::stepId() const { return obr ? obr->stepID().toULongLong(nullptr, 10) : 0; }

} // namespace hl7
