/*
 * Reads and writes the OBX observation segment and tells weight and height observations apart by
 * their codes. parse must handle OBX-2 before OBX-5, because the value type it sets decides how
 * parseValue turns each repetition of the value into one alternative of the value variant; encode
 * turns each alternative back with a matching case. Fields not read into members are kept whole,
 * and encode writes OBX-4 and those from OBX-7 up to the version's limit.
 */
#include "hl7/model/OBX.h"

#include <QTextCodec>

namespace hl7 {

namespace {

// parse refuses an OBX-2 outside these codes as a table value not found.
const QSet<QString>& valueTypes()
{
    static const QSet<QString> types{"AD", "CE", "CF", "CK", "CN", "CP", "CX", "DT", "ED", "FT", "MO", "NM", "PN",
                                     "RP", "SN", "ST", "TM", "TN", "TS", "TX", "XAD", "XCN", "XON", "XPN", "XTN"};
    return types;
}

// Systems are tried in this order, primary slot before alternate, and the first slot that names a
// system decides. A primary SNOMED code with an alternate LOINC one is judged only against the
// LOINC set, using the alternate identifier.
bool isMeasurement(const std::shared_ptr<OBX>& segment, const QSet<QString>& loinc, const QSet<QString>& snomed,
                   const QSet<QString>& ieee)
{
    if (!segment)
        return false;
    const types::CE& id = segment->measurementId();
    const std::pair<const QString*, const QSet<QString>*> systems[] = {{&LOINC, &loinc}, {&SNOMED, &snomed},
                                                                        {&IEEE, &ieee}};
    for (const auto& [name, codes] : systems) {
        if (id.codingSystem == *name)
            return codes->contains(id.identifier);
        if (id.alternateCodingSystem == *name)
            return codes->contains(id.alternateIdentifier);
    }
    return false;
}

} // namespace

OBX::OBX()
    : Segment(SegmentId::OBX)
{
}

bool OBX::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    auto fail = [&](int field, ErrorCode code) {
        error.segmentId = "OBX";
        if (field > 0)
            error.fieldPosition = field;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    const std::size_t count = raw.fields.size();
    // Two fields or fewer lack the identifier and are reported as OBX-3 missing; more fields than
    // the version allows is a data type error with no field position.
    if (count <= 2)
        return fail(3, ErrorCode::RequiredFieldMissing);
    if (count > maxFields())
        return fail(0, ErrorCode::DataTypeError);
    for (int n = 1; n <= static_cast<int>(count); ++n) {
        const std::vector<Field>& position = raw.fields[n - 1];
        // OBX-2 and OBX-11 are refused when empty, OBX-11 only when the segment reaches that far.
        if (position.empty()) {
            if (n == 2 || n == 11)
                return fail(n, ErrorCode::RequiredFieldMissing);
            continue;
        }
        const Field& first = position.front();
        switch (n) {
        case 1:
            // Read from the raw bytes; non-numeric text gives 0, and only negative values are
            // refused.
            m_setId = first.value.toInt(nullptr, 10);
            if (m_setId < 0)
                return fail(1, ErrorCode::DataTypeError);
            break;
        case 2:
            // Always set before case 5, since the loop runs in field order and an empty OBX-2 has
            // already failed.
            m_valueType = codec->toUnicode(first.value);
            if (!valueTypes().contains(m_valueType))
                return fail(2, ErrorCode::TableValueNotFound);
            break;
        case 3: m_observationId.parse(first, codec); break;
        case 5:
            // All repetitions go to parseValue; its error code and repetition stay, with the
            // segment and field added here.
            if (!parseValue(position, error, codec)) {
                error.segmentId = "OBX";
                error.fieldPosition = 5;
                return false;
            }
            break;
        case 6: m_observationUnits.parse(first, codec); break;
        default:
            if (!first.value.isEmpty() || !first.components.empty())
                m_otherFields[n] = position;
            break;
        }
    }
    return true;
}

bool OBX::parseValue(const std::vector<Field>& repetitions, ErrorInfo& error, const QTextCodec* codec)
{
    auto fail = [&](ErrorCode code, int repetition) {
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        if (repetition > 0)
            error.fieldRepetition = repetition;
        return false;
    };
    // Each repetition becomes one value and is numbered from 1 in errors.
    if (repetitions.empty())
        return fail(ErrorCode::RequiredFieldMissing, 0);
    for (std::size_t i = 0; i < repetitions.size(); ++i) {
        const Field& repetition = repetitions[i];
        const int number = static_cast<int>(i) + 1;
        if (m_valueType == QLatin1String("DT")) {
            // Dates and times are decoded as UTF-8, not with the message codec.
            const QDate date = parseDate(QString::fromUtf8(repetition.value));
            if (!date.isValid())
                return fail(ErrorCode::DataTypeError, number);
            m_values.emplace_back(date);
        } else if (m_valueType == QLatin1String("ED")) {
            std::shared_ptr<types::ED> data = createED();
            if (!data->parse(repetition, error, codec)) {
                error.fieldRepetition = number;
                return false;
            }
            m_values.emplace_back(std::move(data));
        } else if (m_valueType == QLatin1String("NM")) {
            // A number that does not parse becomes 0.0 without an error.
            m_values.emplace_back(codec->toUnicode(repetition.value).toDouble());
        } else if (m_valueType == QLatin1String("RP")) {
            types::RP pointer;
            if (!pointer.parse(repetition, error, codec)) {
                error.fieldRepetition = number;
                return false;
            }
            m_values.emplace_back(std::move(pointer));
        } else if (m_valueType == QLatin1String("ST")) {
            m_values.emplace_back(codec->toUnicode(repetition.value));
        } else if (m_valueType == QLatin1String("TM") || m_valueType == QLatin1String("TS")) {
            const QString text = QString::fromUtf8(repetition.value);
            const QDateTime value = m_valueType == QLatin1String("TM") ? parseTime(text) : parseDateTime(text);
            if (!value.isValid())
                return fail(ErrorCode::DataTypeError, number);
            m_values.emplace_back(value);
        } else {
            // Any other accepted type keeps the repetition as the raw Field.
            m_values.emplace_back(repetition);
        }
    }
    return true;
}

double OBX::toDouble() const
{
    // Only a first value holding a double counts; an empty list or any other type gives 0.
    if (m_values.empty())
        return 0;
    const double* number = std::get_if<double>(&m_values.front());
    return number ? *number : 0;
}

SegmentRaw OBX::encode(QTextCodec* codec) const
{
    auto text = [codec](const QString& value) { return Field(codec->fromUnicode(value)); };
    SegmentRaw raw;
    raw.fields.reserve(maxFields());
    // Fields 1 to 5 are always written; OBX-4 only as it was kept from parsing.
    raw.fields.push_back({text(QString::number(m_setId))});
    raw.fields.push_back({text(m_valueType)});
    raw.fields.push_back({m_observationId.encode<Field>(codec)});
    const auto found = m_otherFields.find(4);
    raw.fields.push_back(found != m_otherFields.end() ? found->second : std::vector<Field>());
    std::vector<Field> values;
    values.reserve(m_values.size());
    for (const ObservationValue& value : m_values) {
        // Each value becomes one repetition of OBX-5; numbers keep six significant digits, so
        // 72.345678 is written as 72.3457.
        values.push_back(std::visit(
            [&](const auto& v) -> Field {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, QString>)
                    return text(v);
                else if constexpr (std::is_same_v<T, types::TQ>)
                    return v.encode(codec);
                else if constexpr (std::is_same_v<T, QByteArray>)
                    return Field(v);
                else if constexpr (std::is_same_v<T, QDateTime>)
                    return text(encodeTS(v));
                else if constexpr (std::is_same_v<T, QDate>)
                    return text(encodeDate(v));
                else if constexpr (std::is_same_v<T, std::shared_ptr<types::ED>>)
                    return v ? v->encode(codec) : Field();
                else if constexpr (std::is_same_v<T, double>)
                    return text(QString::number(v, 'g', 6));
                else if constexpr (std::is_same_v<T, types::RP>)
                    return v.encode(codec);
                else
                    return v;
            },
            value));
    }
    raw.fields.push_back(std::move(values));

    // highest is the last kept field from 7 up to the version's limit inclusive; the map is
    // ordered, so the loop ends on it.
    int highest = 0;
    for (const auto& [number, repetitions] : m_otherFields)
        if (number >= 7 && static_cast<std::size_t>(number) <= maxFields())
            highest = number;
    // OBX-6 holds the units when they exist, or is left empty when a later kept field needs its
    // position. With no units and only OBX-11 kept, fields 6 to 10 are empty and 11 follows.
    if (!m_observationUnits.isEmpty())
        raw.fields.push_back({m_observationUnits.encode<Field>(codec)});
    else if (highest > 0)
        raw.fields.emplace_back();
    for (int n = 7; n <= highest; ++n) {
        const auto kept = m_otherFields.find(n);
        raw.fields.push_back(kept != m_otherFields.end() ? kept->second : std::vector<Field>());
    }
    return raw;
}

bool obxIsWeight(const std::shared_ptr<OBX>& segment)
{
    // Weight and height differ only in the code sets passed; a null segment gives false.
    return isMeasurement(segment, WEIGHT_LOINC, WEIGHT_SNOMED, WEIGHT_IEEE);
}

bool obxIsHeight(const std::shared_ptr<OBX>& segment)
{
    return isMeasurement(segment, HEIGHT_LOINC, HEIGHT_SNOMED, HEIGHT_IEEE);
}

} // namespace hl7
