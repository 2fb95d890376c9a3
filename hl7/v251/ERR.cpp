/*
 * Reads and writes the version 2.5.1 ERR segment as the error records held by hl7::ERR, plus one
 * free text in m_texts at the same index as each record. parse walks the fields in order: ERR-2
 * creates records with their location, ERR-3 sets their codes or appends records, and ERR-4 sets
 * one severity on every record read so far. Later non-empty fields are kept verbatim for encode to
 * write back. addError passes the record to the base class and pushes one text, empty when none is
 * given.
 */
#include "hl7/v251/ERR.h"

#include <QTextCodec>

namespace hl7::v251 {

namespace {

// A repetition counts as empty only when it has neither a plain value nor components.
bool isEmpty(const Field& repetition) { return repetition.value.isEmpty() && repetition.components.empty(); }

} // namespace

ERR::ERR() = default;

void ERR::addError(const ErrorInfo& error) { addError(error, QString()); }

void ERR::addError(const ErrorInfo& error, const QString& text)
{
    hl7::ERR::addError(error);
    m_texts.push_back(text);
}

bool ERR::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    // A segment with fewer than four fields is refused as a missing field 3.
    if (raw.fields.size() <= 3) {
        error.errorCode = ErrorCode::RequiredFieldMissing;
        error.severity = ErrorLevel::E;
        error.fieldPosition = 3;
        return false;
    }
    auto refuse = [&](ErrorCode code, int field, int repetition, int component) {
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        error.fieldPosition = field;
        error.fieldRepetition = repetition;
        error.componentNumber = component;
        return false;
    };
    for (std::size_t k = 1; k < raw.fields.size(); ++k) {
        const int n = static_cast<int>(k) + 1;
        const std::vector<Field>& position = raw.fields[k];
        if (n == 2) {
            for (std::size_t r = 0; r < position.size(); ++r) {
                const Field& repetition = position[r];
                if (isEmpty(repetition))
                    continue;
                ErrorInfo record;
                const int number = static_cast<int>(r) + 1;
                // A plain value gives a location with only a segment id. With components there
                // must be two to six, and each one after the first is read as a decimal number
                // into sequence, field, repetition, component and subcomponent in turn.
                if (repetition.components.empty()) {
                    record.segmentId = repetition.value;
                } else {
                    const auto& components = repetition.components;
                    if (components.size() < 2)
                        return refuse(ErrorCode::RequiredFieldMissing, 2, number, 2);
                    if (components.size() > 6)
                        return refuse(ErrorCode::DataTypeError, 2, number, 7);
                    record.segmentId = components[0].value;
                    int* targets[] = {&record.segmentSequence, &record.fieldPosition, &record.fieldRepetition,
                                      &record.componentNumber, &record.subcomponentNumber};
                    for (std::size_t c = 1; c < components.size(); ++c) {
                        bool ok = false;
                        *targets[c - 1] = codec->toUnicode(components[c].value).toInt(&ok, 10);
                        if (!ok)
                            return refuse(ErrorCode::DataTypeError, 2, number, static_cast<int>(c) + 1);
                    }
                }
                records.push_back(record);
            }
            // Keeps one text per record, empty for the records just added.
            m_texts.resize(records.size());
        } else if (n == 3) {
            const std::size_t before = records.size();
            for (std::size_t r = 0; r < position.size(); ++r) {
                const Field& repetition = position[r];
                const QByteArray identifier =
                    repetition.components.empty() ? repetition.value : repetition.components[0].value;
                const QString text = repetition.components.size() > 8
                                         ? codec->toUnicode(repetition.components[8].value)
                                         : QString();
                const auto code = static_cast<ErrorCode>(codec->toUnicode(identifier).toInt());
                if (r < before) {
                    records[r].errorCode = code;
                    m_texts[r] = text;
                } else {
                    ErrorInfo record;
                    record.errorCode = code;
                    records.push_back(record);
                    m_texts.push_back(text);
                }
            }
        } else if (n == 4) {
            const QString text = position.empty() ? QString() : codec->toUnicode(position.front().value);
            ErrorLevel level;
            // Only the first repetition's value counts; anything but W, E or I, including an empty
            // field, is refused.
            if (text == QLatin1String("W"))
                level = ErrorLevel::W;
            else if (text == QLatin1String("E"))
                level = ErrorLevel::E;
            else if (text == QLatin1String("I"))
                level = ErrorLevel::I;
            else
                return refuse(ErrorCode::DataTypeError, 4, error.fieldRepetition, error.componentNumber);
            // Fields are read in order, so this reaches only records created from ERR-2 and ERR-3.
            for (ErrorInfo& record : records)
                record.severity = level;
        } else if (n >= 5 && !position.empty() && !isEmpty(position.front())) {
            // Field 5 and later are stored by field number when their first repetition is
            // non-empty.
            m_otherFields[n] = position;
        }
    }
    return !records.empty();
}

SegmentRaw ERR::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields.resize(4);
    auto text = [codec](const QString& value) { return codec->fromUnicode(value); };
    for (std::size_t i = 0; i < records.size(); ++i) {
        const ErrorInfo& record = records[i];
        const int numbers[] = {record.segmentSequence, record.fieldPosition, record.fieldRepetition,
                               record.componentNumber, record.subcomponentNumber};
        // last is the count of location numbers up to the last non-zero one, and zeros before it
        // become empty components. For example, sequence 1, field 0, repetition 0, component 2
        // writes the components id, 1, empty, empty, 2.
        int last = 0;
        for (int c = 0; c < 5; ++c)
            if (numbers[c] != 0)
                last = c + 1;
        if (!record.segmentId.isEmpty() || last > 0) {
            std::vector<Component> components;
            components.emplace_back(record.segmentId);
            for (int c = 0; c < last; ++c)
                components.emplace_back(numbers[c] != 0 ? text(QString::number(numbers[c])) : QByteArray());
            raw.fields[1].emplace_back(std::move(components));
        }
        // Only the first record writes ERR-3 and ERR-4; later records add only ERR-2 repetitions.
        if (raw.fields[2].empty()) {
            std::vector<Component> code;
            code.emplace_back(text(QString::number(static_cast<int>(record.errorCode))));
            code.emplace_back(text(toString(record.errorCode)));
            const QString& note = i < m_texts.size() ? m_texts[i] : QString();
            if (!note.isEmpty()) {
                // Padding to eight components puts the text at index 8, where parse reads it back.
                code.resize(8);
                code.emplace_back(text(note));
            }
            raw.fields[2].emplace_back(std::move(code));
            raw.fields[3].emplace_back(text(toString(record.severity)));
        }
    }
    for (const auto& [number, repetitions] : m_otherFields) {
        // Fields up to number - 1 are padded so that field n lands at index n - 1. The map is
        // ordered, so fields come in ascending number.
        if (raw.fields.size() < static_cast<std::size_t>(number - 1))
            raw.fields.resize(static_cast<std::size_t>(number - 1));
        raw.fields.push_back(repetitions);
    }
    return raw;
}

} // namespace hl7::v251
