/*
 * Parses and writes the patient identification segment PID and supplies helpers to subclasses.
 * parse walks raw fields by 1-based position, filling identifiers, names, birth time, sex and
 * military status through the factories and parseSex of the subclass. Other fields with content
 * are kept raw. encode always writes PID-1 to PID-5, then stops after the last field that has
 * something to write, so a sparse PID comes back short.
 */
#include "hl7/model/PID.h"

#include <QTextCodec>

#include <stdexcept>

namespace hl7 {

QString toString(PatientSex sex)
{
    // Letters follow the enum's numeric order, F = 0 to N = 5; NotGiven (6) falls outside the
    // table and maps to an empty string.
    static const char* const letters[] = {"F", "M", "O", "U", "A", "N"};
    const int index = static_cast<int>(sex);
    return index >= 0 && index < 6 ? QString::fromLatin1(letters[index]) : QString();
}

PID::PID()
    : Segment(SegmentId::PID)
{
}

// letters limits which entries match: with 4, only F, M, O and U are accepted, and "A" returns
// false and leaves the sex unchanged.
bool PID::readSex(const QString& text, int letters)
{
    if (text.isEmpty()) {
        m_patientSex = PatientSex::NotGiven;
        return true;
    }
    for (int i = 0; i < letters; ++i)
        if (text == toString(static_cast<PatientSex>(i))) {
            m_patientSex = static_cast<PatientSex>(i);
            return true;
        }
    return false;
}

std::shared_ptr<types::XPN> PID::legalName() const
{
    for (const auto& name : m_names)
        if (name->nameTypeCode.isEmpty() || name->nameTypeCode == QLatin1String("L"))
            return name;
    return m_names.empty() ? nullptr : m_names.back();
}

QString PID::dicomName(const QString& familyPart, const types::XPN& name)
{
    return dicomPersonName(familyPart, name.givenName, name.secondNames, name.prefix, name.suffix);
}

bool PID::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    // Set before any check, so failures reported by nested parsers also name PID.
    error.segmentId = "PID";
    auto fail = [&](int field, ErrorCode code) {
        if (field > 0)
            error.fieldPosition = field;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    const int count = static_cast<int>(raw.fields.size());
    // Fewer than five fields means PID-5 is absent; more than maxFields() rejects the segment
    // without a field position.
    if (count < 5)
        return fail(5, ErrorCode::RequiredFieldMissing);
    if (count > maxFields())
        return fail(0, ErrorCode::DataTypeError);
    for (int n = 1; n <= count; ++n) {
        const std::vector<Field>& position = raw.fields[n - 1];
        if (position.empty()) {
            if (n == 3 || n == 5)
                return fail(n, ErrorCode::RequiredFieldMissing);
            continue;
        }
        const Field& first = position.front();
        try {
            switch (n) {
            case 1:
                // Non-numeric text reads as 0; only an explicit negative number fails.
                m_setId = first.value.toInt(nullptr, 10);
                if (m_setId < 0)
                    return fail(1, ErrorCode::DataTypeError);
                break;
            case 2: {
                std::shared_ptr<types::CX> id = createID();
                // A failing CX fills in its own error, and only the position is added here. An
                // empty PID-2 is parsed but not kept.
                if (!id->parse(first, error, codec)) {
                    error.fieldPosition = 2;
                    return false;
                }
                if (!id->isEmpty())
                    m_patientId = std::move(id);
                break;
            }
            case 3:
                for (std::size_t k = 0; k < position.size(); ++k) {
                    std::shared_ptr<types::CX> id = createID();
                    // Every PID-3 repetition is kept, empty ones included; the first bad one stops
                    // parsing, with its 1-based repetition recorded.
                    if (!id->parse(position[k], error, codec)) {
                        error.fieldPosition = 3;
                        error.fieldRepetition = static_cast<int>(k) + 1;
                        return false;
                    }
                    m_identifiers.push_back(std::move(id));
                }
                break;
            case 4: break;
            case 5:
                for (std::size_t k = 0; k < position.size(); ++k) {
                    std::shared_ptr<types::XPN> name = createFio();
                    // The XPN parser reports no detail, so its failure becomes a DataTypeError at
                    // PID-5 and that repetition.
                    if (!name->parse(position[k], codec)) {
                        error.fieldPosition = 5;
                        error.fieldRepetition = static_cast<int>(k) + 1;
                        return fail(5, ErrorCode::DataTypeError);
                    }
                    m_names.push_back(std::move(name));
                }
                break;
            case 6: {
                std::shared_ptr<types::XPN> name = createFio();
                // A bad mother's maiden name is no error; the name is stored only when not empty.
                name->parse(first, codec);
                if (!name->isEmpty())
                    m_mothersMaidenName = std::move(name);
                break;
            }
            case 7: m_birthDateTime = parseDateTime(codec->toUnicode(first.value)); break;
            case 8:
                if (!parseSex(codec->toUnicode(first.value))) {
                    error.fieldPosition = 8;
                    error.errorCode = ErrorCode::TableValueNotFound;
                    return false;
                }
                break;
            case 27: {
                auto status = std::make_shared<types::CE>();
                // PID-27 also fails when its coding system is longer than 64 characters.
                if (!status->parse(first, codec) || status->codingSystem.size() > 64) {
                    error.fieldPosition = 27;
                    error.errorCode = ErrorCode::TableValueNotFound;
                    return false;
                }
                m_militaryStatus = std::move(status);
                break;
            }
            default:
                if ((!first.value.isEmpty() || !first.components.empty()) && !m_otherFields.count(n))
                    m_otherFields[n] = position;
                break;
            }
        } catch (const std::out_of_range&) {
            return fail(n, ErrorCode::RequiredFieldMissing);
        }
    }
    return true;
}

SegmentRaw PID::encode(QTextCodec* codec) const
{
    SegmentRaw raw;
    raw.fields.reserve(static_cast<std::size_t>(maxFields()));
    auto kept = [&](int n) {
        const auto found = m_otherFields.find(n);
        return found != m_otherFields.end() ? found->second : std::vector<Field>();
    };
    // PID-1 to PID-5 are written unconditionally; PID-1 is 0 when no set id was read.
    raw.fields.push_back({Field(codec->fromUnicode(QString::number(m_setId)))});
    raw.fields.push_back(m_patientId ? std::vector<Field>{m_patientId->encode(codec)} : std::vector<Field>());
    std::vector<Field> identifiers;
    for (const auto& id : m_identifiers)
        identifiers.push_back(id->encode(codec));
    raw.fields.push_back(std::move(identifiers));
    raw.fields.push_back(kept(4));
    std::vector<Field> names;
    for (const auto& name : m_names)
        names.push_back(name->encode(codec));
    raw.fields.push_back(std::move(names));

    // Each early return cuts the segment once nothing later remains. Example: with only a sex
    // given, PID-6 is written empty, PID-7 is encodeTS of the invalid birth time, then PID-8, and
    // nothing follows.
    const bool sexGiven = m_patientSex != PatientSex::NotGiven;
    const bool mother = m_mothersMaidenName && !m_mothersMaidenName->isEmpty();
    if (!m_birthDateTime.isValid() && !sexGiven && !mother && m_otherFields.empty())
        return raw;
    raw.fields.push_back(m_mothersMaidenName ? std::vector<Field>{m_mothersMaidenName->encode(codec)}
                                             : std::vector<Field>());
    if (!m_birthDateTime.isValid() && !sexGiven && m_otherFields.empty())
        return raw;
    raw.fields.push_back({Field(codec->fromUnicode(encodeTS(m_birthDateTime)))});
    if (!sexGiven && m_otherFields.empty())
        return raw;
    raw.fields.push_back({Field(codec->fromUnicode(toString(m_patientSex)))});
    // With kept fields, every position from 9 to the highest kept one is written, empty where
    // nothing was kept.
    const int highest = m_otherFields.empty() ? 8 : m_otherFields.rbegin()->first;
    for (int n = 9; n <= highest; ++n)
        raw.fields.push_back(kept(n));
    return raw;
}

} // namespace hl7
