/*
 * Reads and writes the MSA segment. parse checks the field count, matches MSA-1 against the
 * acknowledgement code names, and takes the control id, the text and the error number of MSA-6.
 * encode writes the same fields back and adds MSA-6 only when there is an error.
 */
#include "hl7/model/MSA.h"

#include <QTextCodec>

namespace hl7 {

MSA::MSA()
    : Segment(SegmentId::MSA)
{
}

std::shared_ptr<MSA> MSA::create(AckCode code, const QByteArray& controlId, ErrorCode error, const QString& text)
{
    auto msa = std::make_shared<MSA>();
    msa->m_code = code;
    msa->m_msgId = controlId;
    msa->m_error = error;
    msa->m_text = text;
    return msa;
}

bool MSA::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    const int count = static_cast<int>(raw.fields.size());
    // A present field read by the wire reader always has a repetition; a tree
    // built otherwise may not, and reads as an empty value.
    auto value = [&](int n) -> QByteArray {
        const auto& position = raw.fields[n - 1];
        return position.empty() ? QByteArray() : position.front().value;
    };
    // MSA-1 and MSA-2 are both required; error names the first missing field, so a segment with
    // only one field reports field 2.
    if (count < 2) {
        parserLog(Log::ERROR) << "Cannot parse MSA segment";
        error.fieldPosition = count + 1;
        error.errorCode = ErrorCode::RequiredFieldMissing;
        return false;
    }
    if (count >= 7) {
        parserLog(Log::ERROR) << "Unsupported fields count " << count << " in MSA segment";
        // The segment has no field 7: report the first field too many.
        error.fieldPosition = 7;
        error.errorCode = ErrorCode::DataTypeError;
        return false;
    }
    const QByteArray code = value(1);
    int index = -1;
    // Compares MSA-1 with the name of each code from the first enumerator through CR; a value that
    // matches none is refused as field 1.
    for (int i = 0; i <= static_cast<int>(AckCode::CR); ++i)
        if (code == toString(static_cast<AckCode>(i)).toLatin1())
            index = i;
    if (index < 0) {
        error.fieldPosition = 1;
        error.errorCode = ErrorCode::TableValueNotFound;
        return false;
    }
    m_code = static_cast<AckCode>(index);
    m_msgId = value(2);
    // MSA-6 is read only when it is the last field present. Its number comes from the first
    // component, so 207^text gives 207, and a value that is not a number is refused.
    if (count == 6) {
        const auto& position = raw.fields[5];
        QByteArray number;
        if (!position.empty())
            number = position.front().components.empty() ? position.front().value
                                                         : position.front().components.front().value;
        bool ok = false;
        const int parsed = number.toInt(&ok);
        if (!ok) {
            error.fieldPosition = 6;
            error.errorCode = ErrorCode::TableValueNotFound;
            return false;
        }
        m_error = static_cast<ErrorCode>(parsed);
    }
    // codec is dereferenced here, so a segment that carries MSA-3 needs one.
    if (count >= 3)
        m_text = codec->toUnicode(value(3));
    return true;
}

SegmentRaw MSA::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields.push_back({Field(codec->fromUnicode(toString(m_code)))});
    raw.fields.push_back({Field(m_msgId)});
    // MSA-3 is written whenever there is an error, even when the text is empty, so that the error
    // fields that follow keep their places.
    if (!m_text.isEmpty() || m_error != ErrorCode::NoError)
        raw.fields.push_back({Field(codec->fromUnicode(m_text))});
    if (m_error != ErrorCode::NoError) {
        // Two empty fields stand for MSA-4 and MSA-5, which puts the error number and its name, as
        // two components, at MSA-6.
        raw.fields.emplace_back();
        raw.fields.emplace_back();
        std::vector<Component> components;
        components.emplace_back(codec->fromUnicode(QString::number(static_cast<int>(m_error))));
        components.emplace_back(codec->fromUnicode(toString(m_error)));
        raw.fields.push_back({Field(std::move(components))});
    }
    return raw;
}

} // namespace hl7
