/*
 * Reads and writes the TQ1 segment. Parse walks the raw fields by 1-based position, decodes set
 * ID, start, end and occurrence duration into members, and stores every other non-empty field raw
 * in m_otherFields. Encode finds the highest position that holds data and rebuilds the field list
 * up to it, filling gaps with empty fields so each field keeps its position. A refused field fills
 * ErrorInfo through refuse with a data type error at that position.
 */
#include "hl7/v251/TQ1.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251 {

using hl7::types::decoded;
using hl7::types::encoded;

namespace {

// A repetition counts as empty only with neither a plain value nor components.
bool isEmptyRepetition(const Field& repetition) { return repetition.value.isEmpty() && repetition.components.empty(); }

bool refuse(ErrorInfo& error, int position)
{
    error.errorCode = ErrorCode::DataTypeError;
    error.severity = ErrorLevel::E;
    error.fieldPosition = position;
    error.segmentId = "TQ1";
    return false;
}

} // namespace

TQ1::TQ1()
    : Segment(SegmentId::TQ1)
{
}

TQ1::TQ1(int setId, const QDateTime& start)
    : Segment(SegmentId::TQ1)
    , m_setId(setId)
    , m_start(start)
{
}

bool TQ1::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    for (std::size_t index = 0; index < raw.fields.size(); ++index) {
        // raw.fields[0] is TQ1-1, so index 6 is the start (field 7).
        const int position = static_cast<int>(index) + 1;
        const std::vector<Field>& field = raw.fields[index];
        switch (position) {
        case 1: {
            if (field.empty())
                return true;
            bool ok = false;
            // Text that is not a base-10 whole number refuses the segment with position 1.
            const qint64 setId = decoded(codec, field.front().value).toLongLong(&ok, 10);
            if (!ok)
                return refuse(error, position);
            m_setId = static_cast<int>(setId);
            break;
        }
        case 7:
        case 8: {
            // An absent or empty date leaves the member as it was instead of refusing.
            if (field.empty() || isEmptyRepetition(field.front()))
                break;
            const QDateTime value = parseDateTime(decoded(codec, field.front().value));
            if (!value.isValid())
                return refuse(error, position);
            (position == 7 ? m_start : m_end) = value;
            break;
        }
        case 13:
            if (field.empty())
                return true;
            m_occurrenceDuration.parse(field.front(), error, codec);
            break;
        default:
            // Kept by position so encode can write it back at the same place.
            if (!field.empty() && !isEmptyRepetition(field.front()))
                m_otherFields[position] = field;
        }
    }
    return true;
}

SegmentRaw TQ1::encode(QTextCodec* codec) const
{
    // Last position to write, for example start set, no end, another field at 10 and no duration:
    // max(7, 10) gives 10.
    int last = m_start.isValid() ? 7 : (m_setId != 0 ? 1 : 0);
    if (m_end.isValid())
        last = 8;
    const int highestOther = m_otherFields.empty() ? 0 : m_otherFields.rbegin()->first;
    if (!m_occurrenceDuration.isEmpty())
        last = std::max(13, highestOther);
    else
        last = std::max(last, highestOther);

    SegmentRaw raw;
    // Nothing set yields a segment with no fields at all.
    if (last == 0)
        return raw;
    raw.fields.reserve(last);
    // Field 1 always leads, empty when the set ID is 0.
    raw.fields.push_back({Field(m_setId != 0 ? encoded(codec, QString::number(m_setId)) : QByteArray())});
    for (int position = 2; position <= last; ++position) {
        if (position == 7 || position == 8) {
            const QDateTime& value = position == 7 ? m_start : m_end;
            raw.fields.push_back({Field(value.isValid() ? encoded(codec, encodeTS(value)) : QByteArray())});
        } else if (position == 13) {
            raw.fields.push_back(
                {m_occurrenceDuration.isEmpty() ? Field() : m_occurrenceDuration.encode(codec)});
        } else if (auto found = m_otherFields.find(position); found != m_otherFields.end()) {
            raw.fields.push_back(found->second);
        } else {
            // Gaps get an empty field so later fields keep their positions.
            raw.fields.push_back({Field()});
        }
    }
    return raw;
}

} // namespace hl7::v251
