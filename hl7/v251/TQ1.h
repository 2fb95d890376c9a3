#pragma once

#include "hl7/model/Segment.h"
#include "hl7/v251/types/CQ.h"

#include <QDateTime>

#include <map>

namespace hl7::v251 {

// Timing and quantity: set ID, start, end and occurrence duration are read;
// every other field is kept raw and written back unchanged.
class TQ1 : public Segment
{
public:
    TQ1();
    TQ1(int setId, const QDateTime& start);

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    QDateTime start() const { return m_start; }
    QDateTime end() const { return m_end; }
    int setId() const { return m_setId; }

private:
    std::map<int, std::vector<Field>> m_otherFields;
    int m_setId = 0;
    QDateTime m_start;
    QDateTime m_end;
    types::CQ m_occurrenceDuration;
};

} // namespace hl7::v251
