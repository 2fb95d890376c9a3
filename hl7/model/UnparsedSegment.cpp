/*
 * Keeps a segment that has no class of its own: the constructor maps the id text to a known
 * SegmentId or Unknown while keeping the text itself, parse stores the whole field tree together
 * with the codec it came in, and encode returns a copy, recoded when another codec is asked for.
 */
#include "hl7/model/UnparsedSegment.h"

#include <QTextCodec>

namespace hl7 {

namespace {

SegmentId idOfText(std::string_view text)
{
    // Only these ids resolve to a SegmentId; any other text gives Unknown.
    static const SegmentId known[] = {
        SegmentId::PD1, SegmentId::NTE, SegmentId::PV2, SegmentId::GT1, SegmentId::LA1, SegmentId::CTG,
        SegmentId::DG1, SegmentId::FT1, SegmentId::CTI, SegmentId::BLG, SegmentId::TQ2, SegmentId::NK1,
        SegmentId::SPM, SegmentId::SAC, SegmentId::CTD, SegmentId::SFT, SegmentId::IN1, SegmentId::IN2,
        SegmentId::IN3, SegmentId::AL1, SegmentId::RQD, SegmentId::RXO, SegmentId::ODT, SegmentId::RQ1,
        SegmentId::ODS,
    };
    const QByteArray bytes(text.data(), static_cast<int>(text.size()));
    for (SegmentId id : known)
        if (bytes == toString(id).toLatin1())
            return id;
    return SegmentId::Unknown;
}

} // namespace

UnparsedSegment::UnparsedSegment(std::string_view id)
    : Segment(idOfText(id))
    , m_idText(id.data(), static_cast<int>(id.size()))
{
}

bool UnparsedSegment::parse(const SegmentRaw& raw, ErrorInfo&, const QTextCodec* codec)
{
    m_fields = raw.fields;
    m_sourceCodec = codec;
    return true;
}

SegmentRaw UnparsedSegment::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields = m_fields;
    // A missing codec on either side, or the same codec, returns the bytes unchanged.
    if (!codec || !m_sourceCodec || codec == m_sourceCodec)
        return raw;
    for (auto& position : raw.fields)
        for (Field& repetition : position)
            recode(repetition, m_sourceCodec, codec);
    return raw;
}

} // namespace hl7
