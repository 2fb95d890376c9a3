#pragma once

#include "hl7/model/Segment.h"

#include <string_view>

namespace hl7 {

// A segment without a class of its own: kept as received, written back
// unchanged under the id it came with.
class UnparsedSegment : public Segment
{
public:
    explicit UnparsedSegment(std::string_view id);

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;
    QByteArray encodedId() const override { return m_idText; }

private:
    std::vector<std::vector<Field>> m_fields;
    QByteArray m_idText;
    // The character set the bytes came in; writing them in another one
    // converts them, so that text is never stored in a set it is not in.
    const QTextCodec* m_sourceCodec = nullptr;
};

} // namespace hl7
