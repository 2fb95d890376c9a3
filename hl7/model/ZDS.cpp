/*
 * Reads and writes the ZDS segment, keeping only the Study Instance UID taken from its first
 * field.
 */
#include "hl7/model/ZDS.h"

#include <QTextCodec>

namespace hl7 {

ZDS::ZDS()
    : Segment(SegmentId::ZDS)
{
}

bool ZDS::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    // Every refusal is reported at ZDS field 1 with severity E.
    auto fail = [&](ErrorCode code) {
        error.fieldPosition = 1;
        error.segmentId = "ZDS";
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    if (raw.fields.empty() || raw.fields.front().empty())
        return fail(ErrorCode::RequiredFieldMissing);
    const Field& first = raw.fields.front().front();
    // The IHE form (uid^RIS1^Application^DICOM) carries the UID first.
    m_studyInstanceUid = codec->toUnicode(first.components.empty() ? first.value : first.components.front().value);
    if (m_studyInstanceUid.isEmpty())
        return fail(ErrorCode::DataTypeError);
    return true;
}

SegmentRaw ZDS::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    // Written back as one plain value, so the other components of the IHE form are not kept.
    raw.fields.push_back({Field(codec->fromUnicode(m_studyInstanceUid))});
    return raw;
}

} // namespace hl7
