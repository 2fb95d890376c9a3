#include "hl7/v251/MessageORM.h"

namespace hl7::v251 {

MessageORM::MessageORM()
    : hl7::MessageORM(ProtocolVersion::V251)
{
}

bool MessageORM::validateORCSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    bool taken = false, detail = false, charge = false, cti = false, blg = false;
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
            // A second detail group may only follow after a ZDS ended the
            // previous one.
            if (detail || charge || cti || blg || !validateOBRSection(segments, position, count))
                return false;
            detail = true;
        } else if (id == SegmentId::FT1) {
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
            detail = false;
        } else {
            --position;
            return true;
        }
    }
    return true;
}

bool MessageORM::validateOBRSection(const std::vector<std::shared_ptr<Segment>>& segments, int& position, int count)
{
    bool taken = false, details = false, observed = false;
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
        } else if (id == SegmentId::NTE || id == SegmentId::CTD) {
            if (details || observed)
                return false;
            otherSegments.push_back(segment);
            details = id == SegmentId::CTD;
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

} // namespace hl7::v251
