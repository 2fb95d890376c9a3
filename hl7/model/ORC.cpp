/*
 * Reads and writes the common order segment ORC, walking raw fields by 1-based position. parse
 * needs ORC-1 and ORC-2, fills typed members from ORC-3, -5, -6 and -7, and keeps any other field
 * with content raw in m_otherFields. encode finds the highest position that has data, caps it at
 * maxFields() and writes every position up to it, so kept fields go back where they were read.
 */
#include "hl7/model/ORC.h"

#include <QTextCodec>

#include <stdexcept>

namespace hl7 {

namespace {

// A repetition has content when it holds a value or any component; empty positions outside the
// typed ones are not kept.
bool hasContent(const Field& repetition) { return !repetition.value.isEmpty() || !repetition.components.empty(); }

} // namespace

ORC::ORC()
    : Segment(SegmentId::ORC)
{
}

void ORC::setInternalId(const QString& id)
{
    // The whole EI is reset first, so no component of a parsed ORC-3 survives beside the new
    // identifier.
    m_fillerOrderNumber = types::EI();
    m_fillerOrderNumber.entityIdentifier = id;
}

bool ORC::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    // Sets the segment, the field only when positive, the code and severity E, then returns false
    // so each check can return it directly.
    auto fail = [&](int field, ErrorCode code) {
        error.segmentId = "ORC";
        if (field > 0)
            error.fieldPosition = field;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    const int count = static_cast<int>(raw.fields.size());
    // Fewer than two fields means ORC-2 is absent; more than maxFields() rejects the whole segment
    // with no field position.
    if (count < 2)
        return fail(2, ErrorCode::RequiredFieldMissing);
    if (count > maxFields())
        return fail(0, ErrorCode::DataTypeError);
    for (int n = 1; n <= count; ++n) {
        const std::vector<Field>& position = raw.fields[n - 1];
        // An absent field is an error only for ORC-1 and ORC-2; later ones are skipped.
        if (position.empty()) {
            if (n <= 2)
                return fail(n, ErrorCode::RequiredFieldMissing);
            continue;
        }
        const Field& first = position.front();
        try {
            switch (n) {
            case 1:
                m_orderEvent = parseOrderEvent(QString::fromUtf8(first.value));
                if (m_orderEvent == OrderEvent::Unknown)
                    return fail(1, ErrorCode::TableValueNotFound);
                break;
            case 2:
                if (!m_placerOrderNumber.parse(first, error, codec))
                    return fail(2, ErrorCode::DataTypeError);
                break;
            case 3: {
                // ORC-3 errors go to a throwaway ErrorInfo and the result is ignored, so a
                // malformed filler number never fails the segment.
                ErrorInfo ignored;
                m_fillerOrderNumber.parse(first, ignored, codec);
                break;
            }
            case 5: m_orderStatus = parseOrderStatus(QString::fromUtf8(first.value)); break;
            case 6:
                // A logic_error from reading ORC-6 is reported as an unknown table value.
                try {
                    m_responseFlag = parseOrderResponseFlag(codec->toUnicode(first.value));
                } catch (const std::logic_error&) {
                    return fail(6, ErrorCode::TableValueNotFound);
                }
                break;
            case 7:
                for (const Field& repetition : position) {
                    types::TQ timing;
                    timing.parse(repetition, codec);
                    m_quantityTiming.push_back(std::move(timing));
                }
                break;
            default:
                if (hasContent(first))
                    m_otherFields[n] = position;
                break;
            }
        } catch (const std::out_of_range&) {
            return fail(n, ErrorCode::RequiredFieldMissing);
        }
    }
    return true;
}

SegmentRaw ORC::encode(QTextCodec* codec) const
{
    // count starts at 1, so ORC-1 is always written, and each filled member raises it to its
    // position. Example: only ORC-2 set plus a kept field 12 gives count 12. Positions 3, 5, 6 and
    // 7 then write their members even when empty, and 4 and 8 to 11 write kept or empty fields.
    int count = 1;
    if (!m_otherFields.empty())
        count = std::max(count, m_otherFields.rbegin()->first);
    if (!m_quantityTiming.empty())
        count = std::max(count, 7);
    if (m_responseFlag != OrderResponseFlag::None)
        count = std::max(count, 6);
    if (m_orderStatus != OrderStatus::None)
        count = std::max(count, 5);
    if (!m_fillerOrderNumber.isEmpty())
        count = std::max(count, 3);
    if (!m_placerOrderNumber.isEmpty())
        count = std::max(count, 2);
    // The cap comes last, so a kept field past maxFields() is dropped.
    count = std::min(count, maxFields());

    SegmentRaw raw;
    raw.fields.reserve(static_cast<std::size_t>(count));
    // Copies the kept repetitions of position n, or gives an empty field when none were kept.
    auto kept = [&](int n) {
        const auto found = m_otherFields.find(n);
        return found != m_otherFields.end() ? found->second : std::vector<Field>();
    };
    for (int n = 1; n <= count; ++n) {
        switch (n) {
        case 1: raw.fields.push_back({Field(codec->fromUnicode(toString(m_orderEvent)))}); break;
        case 2: raw.fields.push_back({m_placerOrderNumber.encode(codec)}); break;
        case 3: raw.fields.push_back({m_fillerOrderNumber.encode(codec)}); break;
        case 5: raw.fields.push_back({Field(codec->fromUnicode(toString(m_orderStatus)))}); break;
        case 6: raw.fields.push_back({Field(codec->fromUnicode(toString(m_responseFlag)))}); break;
        case 7: {
            std::vector<Field> repetitions;
            for (const types::TQ& timing : m_quantityTiming)
                repetitions.push_back(timing.encode(codec));
            raw.fields.push_back(std::move(repetitions));
            break;
        }
        default: raw.fields.push_back(kept(n)); break;
        }
    }
    return raw;
}

} // namespace hl7
