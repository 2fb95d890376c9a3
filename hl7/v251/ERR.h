#pragma once

#include "hl7/model/ERR.h"

#include <map>

namespace hl7::v251 {

// The version 2.5.1 error segment: location in ERR-2, coded error in ERR-3,
// severity in ERR-4, and one free text per record.
class ERR : public hl7::ERR
{
public:
    ERR();

    bool parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec) override;
    SegmentRaw encode(QTextCodec* codec) const override;

    void addError(const ErrorInfo& error) override;
    void addError(const ErrorInfo& error, const QString& text);

    std::vector<QString> texts() const { return m_texts; }

private:
    std::map<int, std::vector<Field>> m_otherFields;
    std::vector<QString> m_texts;
};

} // namespace hl7::v251
