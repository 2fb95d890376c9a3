/*
 * Reads and writes the IPC segment: four required entity identifiers in fields 1 to 4, then
 * optional codes, station name and AE title in fields 5 to 9. parse refuses through a helper that
 * tags the error with the segment id and field. encode writes fields only as far as the last
 * non-empty optional one.
 */
#include "hl7/v251/IPC.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251 {

using hl7::types::decoded;
using hl7::types::encoded;

namespace {

bool refuse(ErrorInfo& error, ErrorCode code, int position)
{
    error.errorCode = code;
    error.severity = ErrorLevel::E;
    error.fieldPosition = position;
    error.segmentId = "IPC";
    return false;
}

} // namespace

IPC::IPC()
    : Segment(SegmentId::IPC)
{
}

bool IPC::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    const int count = static_cast<int>(raw.fields.size());
    if (count <= 3)
        return refuse(error, ErrorCode::RequiredFieldMissing, count);
    hl7::types::EI* identifiers[] = {&m_accession, &m_procedureId, &m_studyUID, &m_stepID};
    // Only the first repetition of each field is read, and fields after 9 are ignored.
    for (int position = 1; position <= std::min(count, 9); ++position) {
        const std::vector<Field>& field = raw.fields[position - 1];
        if (position <= 4) {
            if (field.empty())
                return refuse(error, ErrorCode::RequiredFieldMissing, position);
            // The identifier's own parse may fill error first; refuse then overwrites the code,
            // severity, position and segment id.
            if (!identifiers[position - 1]->parse(field.front(), error, codec))
                return refuse(error, ErrorCode::DataTypeError, position);
            continue;
        }
        if (field.empty())
            continue;
        switch (position) {
        // The code fields have no failure result, so their content is not checked here.
        case 5: m_modality.parse(field.front(), codec); break;
        case 6: m_protocolCode.parse(field.front(), codec); break;
        case 7:
            if (!m_stationName.parse(field.front(), error, codec))
                return refuse(error, ErrorCode::DataTypeError, position);
            break;
        case 8: m_stepLocation.parse(field.front(), codec); break;
        case 9: m_aeTitle = decoded(codec, field.front().value); break;
        }
    }
    return true;
}

SegmentRaw IPC::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields.reserve(9);
    for (const hl7::types::EI* identifier : {&m_accession, &m_procedureId, &m_studyUID, &m_stepID})
        raw.fields.push_back({identifier->encode(codec)});
    // last is the highest filled optional field. Fields from 5 up to it are encoded from their
    // possibly empty values so that every field keeps its number; for example, an AE title alone
    // still writes fields 5 to 8.
    int last = 4;
    if (!m_aeTitle.isEmpty())
        last = 9;
    else if (!m_stepLocation.isEmpty())
        last = 8;
    else if (!m_stationName.isEmpty())
        last = 7;
    else if (!m_protocolCode.isEmpty())
        last = 6;
    else if (!m_modality.isEmpty())
        last = 5;
    for (int position = 5; position <= last; ++position) {
        switch (position) {
        case 5: raw.fields.push_back({m_modality.encode<Field>(codec)}); break;
        case 6: raw.fields.push_back({m_protocolCode.encode<Field>(codec)}); break;
        case 7: raw.fields.push_back({m_stationName.encode(codec)}); break;
        case 8: raw.fields.push_back({m_stepLocation.encode<Field>(codec)}); break;
        case 9: raw.fields.push_back({Field(encoded(codec, m_aeTitle))}); break;
        }
    }
    return raw;
}

} // namespace hl7::v251
