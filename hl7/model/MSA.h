/*
 * Declares the MSA segment, which carries the acknowledgement code, the control id of the
 * acknowledged message, a text and an error code; create builds one for an answer, and parse fills
 * one from received data.
 */
#pragma once

#include "hl7/model/Segment.h"

#include <memory>

namespace hl7 {

// Message acknowledgement: whether the acknowledged message was accepted.
class MSA : public Segment
{
public:
    MSA();

    static std::shared_ptr<MSA> create(AckCode code, const QByteArray& controlId, ErrorCode error,
                                       const QString& text);

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    AckCode code() const { return m_code; }
    QByteArray msgId() const { return m_msgId; }
    QString text() const { return m_text; }
    void setText(const QString& text) { m_text = text; }
    ErrorCode error() const { return m_error; }

private:
    // With these defaults, a default-built MSA is an accept with no error.
    AckCode m_code = AckCode::AA;
    QByteArray m_msgId;
    QString m_text;
    ErrorCode m_error = ErrorCode::NoError;
};

} // namespace hl7
