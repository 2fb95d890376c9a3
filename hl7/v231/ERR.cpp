/*
 * Reads and writes the 2.3.1 error segment, where every error record is one repetition of the
 * first field, with its segment id, sequence, field position and code as components of that
 * repetition.
 */
#include "hl7/v231/ERR.h"

#include <QTextCodec>

namespace hl7::v231 {

// Never fails: the error info and codec go unused, and numbers that do not read become 0 through
// toInt.
bool ERR::parse(const SegmentRaw& raw, ErrorInfo&, const QTextCodec*)
{
    records.clear();
    if (raw.fields.empty())
        return true;
    for (const Field& repetition : raw.fields.front()) {
        ErrorInfo record;
        // A repetition without components holds only the segment id.
        if (repetition.components.empty()) {
            record.segmentId = repetition.value;
        } else {
            const auto& components = repetition.components;
            record.segmentId = components[0].value;
            if (components.size() > 1)
                record.segmentSequence = components[1].value.toInt();
            if (components.size() > 2)
                record.fieldPosition = components[2].value.toInt();
            if (components.size() > 3) {
                const Component& code = components[3];
                // The code may be a bare component or the first subcomponent of a coded element;
                // non-numeric text gives code 0.
                const QByteArray identifier =
                    code.subcomponents.empty() ? code.value : code.subcomponents.front().value;
                record.errorCode = static_cast<ErrorCode>(identifier.toInt());
            }
        }
        records.push_back(record);
    }
    return true;
}

SegmentRaw ERR::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields.emplace_back();
    // Texts become bytes through the link's codec; segmentId is already bytes and goes in as is.
    auto text = [codec](const QString& value) { return codec->fromUnicode(value); };
    for (const ErrorInfo& record : records) {
        std::vector<Component> components;
        components.emplace_back(record.segmentId);
        components.emplace_back(text(QString::number(record.segmentSequence)));
        components.emplace_back(text(QString::number(record.fieldPosition)));
        // The fourth component is a coded element: the numeric code, then its text.
        components.emplace_back(std::vector<Subcomponent>{
            Subcomponent(text(QString::number(static_cast<int>(record.errorCode)))),
            Subcomponent(text(toString(record.errorCode)))});
        raw.fields.front().emplace_back(std::move(components));
    }
    // Without records the field still gets one empty repetition, so ERR-1 is present but empty.
    if (records.empty())
        raw.fields.front().emplace_back(QByteArray());
    return raw;
}

} // namespace hl7::v231
