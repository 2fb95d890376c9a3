#include "hl7/v231/MessageORM.h"

namespace hl7::v231 {

MessageORM::MessageORM()
    : hl7::MessageORM(ProtocolVersion::V231)
{
}

bool MessageORM::validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    bool taken = false, cti = false, blg = false;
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
            if (cti || blg || !validateOBRSection(segments, position, count))
                return false;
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
            --position;
            return true;
        }
    }
    return true;
}

bool MessageORM::validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    bool taken = false, diagnosis = false, observed = false;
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
            if (diagnosis || observed)
                return false;
            otherSegments.push_back(segment);
        } else if (id == SegmentId::DG1) {
            if (observed)
                return false;
            otherSegments.push_back(segment);
            diagnosis = true;
        } else if (id == SegmentId::OBX) {
            if (!validateOBXSection(segments, position, count))
                return false;
            observed = true;
        } else {
            --position;
            return true;
        }
    }
    return true;
}

} // namespace hl7::v231
