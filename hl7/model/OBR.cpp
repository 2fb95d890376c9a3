/*
 * Reads and writes the OBR segment. parse takes the first repetition of twelve known fields into
 * members and keeps every other field with content whole, by field number; encode writes all of
 * them back in field order and stops after the last field that holds anything. The technician, the
 * field limit and the provider type come from version overrides.
 */
#include "hl7/model/OBR.h"

#include <QTextCodec>

namespace hl7 {

namespace {

bool hasContent(const Field& repetition) { return !repetition.value.isEmpty() || !repetition.components.empty(); }

// A coded element with at least one text, or nothing.
std::shared_ptr<types::CE> codedOrNull(const Field& field, const QTextCodec* codec)
{
    // A CE that fails to parse and one that parses empty both give null.
    auto coded = std::make_shared<types::CE>();
    if (!coded->parse(field, codec) || coded->isEmpty())
        return nullptr;
    return coded;
}

// Fields past OBR-4 that are held in members; encode asks them whether anything still follows a
// given field.
const int typedFields[] = {12, 13, 16, 18, 20, 24, 34, 44};

} // namespace

OBR::OBR()
    : Segment(SegmentId::OBR)
{
}

bool OBR::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    auto fail = [&](int field, ErrorCode code) {
        error.segmentId = "OBR";
        error.fieldPosition = field;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    const int count = static_cast<int>(raw.fields.size());
    // Checked before the loop, so case 4 always runs and either sets the universal service or
    // fails.
    if (count < 4 || raw.fields[3].empty())
        return fail(4, ErrorCode::RequiredFieldMissing);
    for (int n = 1; n <= count; ++n) {
        const std::vector<Field>& position = raw.fields[n - 1];
        if (position.empty())
            continue;
        const Field& first = position.front();
        const QString text = codec->toUnicode(first.value);
        switch (n) {
        // Non-numeric text gives 0.
        case 1: m_setId = text.toInt(nullptr, 10); break;
        case 2:
        case 3:
            // The error code from the EI parse is kept; only the segment and the field are added
            // here.
            if (!(n == 2 ? m_placerOrderNumber : m_fillerOrderNumber).parse(first, error, codec)) {
                error.segmentId = "OBR";
                error.fieldPosition = n;
                return false;
            }
            break;
        case 4:
            if (!hasContent(first))
                return fail(4, ErrorCode::RequiredFieldMissing);
            m_universalService = codedOrNull(first, codec);
            // OBR-4 with content but no usable coded text is a data type error.
            if (!m_universalService)
                return fail(4, ErrorCode::DataTypeError);
            break;
        case 12:
            if (hasContent(first))
                m_dangerCode = codedOrNull(first, codec);
            break;
        case 13: m_clinicalInfo = text; break;
        case 16:
            if (hasContent(first)) {
                std::shared_ptr<types::XCN> provider = createXCN();
                // Any provider parse failure is reported as OBR-16 missing.
                if (!provider->parse(first, error, codec))
                    return fail(16, ErrorCode::RequiredFieldMissing);
                m_provider = std::move(provider);
            }
            break;
        case 18: m_accessionNumber = text; break;
        case 20: m_scheduledStepId = text; break;
        case 24: m_serviceSection = text; break;
        case 34:
            if (!parseTechnician(first, error, codec)) {
                error.fieldPosition = 34;
                return false;
            }
            break;
        case 44: m_procedureCode = codedOrNull(first, codec); break;
        default:
            // Kept with all repetitions, even past the version's limit, which encode then skips.
            if (hasContent(first))
                m_otherFields[n] = position;
            break;
        }
    }
    return m_universalService != nullptr;
}

SegmentRaw OBR::encode(QTextCodec* codec) const
{
    auto typedValueAt = [&](int n) {
        switch (n) {
        case 12: return m_dangerCode != nullptr;
        case 13: return !m_clinicalInfo.isEmpty();
        case 16: return m_provider != nullptr;
        case 18: return !m_accessionNumber.isEmpty();
        case 20: return !m_scheduledStepId.isEmpty();
        case 24: return !m_serviceSection.isEmpty();
        case 34: return !isTechnicianEmpty();
        case 44: return m_procedureCode != nullptr;
        default: return false;
        }
    };
    // Kept fields beyond the version's last written field are never written,
    // so they must not make the segment write empty fields up to there.
    int highestKept = 0;
    // The map is ordered by field number, so this ends on the highest kept field below the limit.
    for (const auto& kept : m_otherFields)
        if (kept.first < maxFields())
            highestKept = kept.first;
    // True while a kept or member field at n or later has a value. With only OBR-18 set past OBR-4
    // and a limit above 18, fields 5 to 18 are written and 19 ends the loop.
    auto somethingFrom = [&](int n) {
        if (highestKept >= n)
            return true;
        for (int typed : typedFields)
            if (typed >= n && typedValueAt(typed))
                return true;
        return false;
    };
    auto text = [codec](const QString& value) { return std::vector<Field>{Field(codec->fromUnicode(value))}; };

    SegmentRaw raw;
    raw.fields.reserve(static_cast<std::size_t>(maxFields()));
    // Fields 1 to 4 are always written: the set ID as 0 when unset, and OBR-4 as an empty field
    // when absent.
    raw.fields.push_back(text(QString::number(m_setId)));
    raw.fields.push_back({m_placerOrderNumber.encode(codec)});
    raw.fields.push_back({m_fillerOrderNumber.encode(codec)});
    raw.fields.push_back({m_universalService ? m_universalService->encode<Field>(codec) : Field()});
    // The last field of the version is never written.
    for (int n = 5; n < maxFields() && somethingFrom(n); ++n) {
        switch (n) {
        case 12:
            raw.fields.push_back(m_dangerCode ? std::vector<Field>{m_dangerCode->encode<Field>(codec)}
                                              : std::vector<Field>());
            break;
        case 13: raw.fields.push_back(text(m_clinicalInfo)); break;
        case 16:
            raw.fields.push_back(m_provider ? std::vector<Field>{m_provider->encode(codec)} : std::vector<Field>());
            break;
        case 18: raw.fields.push_back(text(m_accessionNumber)); break;
        case 20: raw.fields.push_back(text(m_scheduledStepId)); break;
        case 24: raw.fields.push_back(text(m_serviceSection)); break;
        case 34: raw.fields.push_back({encodeTechnician(codec)}); break;
        case 44:
            raw.fields.push_back(m_procedureCode ? std::vector<Field>{m_procedureCode->encode<Field>(codec)}
                                                 : std::vector<Field>());
            break;
        default: {
            const auto found = m_otherFields.find(n);
            raw.fields.push_back(found != m_otherFields.end() ? found->second : std::vector<Field>());
            break;
        }
        }
    }
    return raw;
}

} // namespace hl7
