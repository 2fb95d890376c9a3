#pragma once

#include "hl7/model/Segment.h"

namespace hl7 {

// The Z-segment that carries an order's Study Instance UID.
class ZDS : public Segment
{
public:
    ZDS();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    QString studyUID() const { return m_studyInstanceUid; }
    void setStudyUID(const QString& uid) { m_studyInstanceUid = uid; }

private:
    QString m_studyInstanceUid;
};

} // namespace hl7
