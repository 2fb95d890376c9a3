/*
 * Parses and writes the patient visit segment PV1. parse checks PV1-2 against validClass() from
 * the subclass, reads referring doctors from PV1-8, ambulatory statuses from PV1-15 and the visit
 * number from PV1-19, and keeps other fields with content raw by position. encode always writes
 * PV1-1 and PV1-2, then every position up to the highest one holding data, capped at mostFields.
 */
#include "hl7/model/PV1.h"

#include <QTextCodec>

namespace hl7 {

namespace {

// Any non-empty PV1-15 code outside this set fails the parse.
const QSet<QString>& ambulatoryCodes()
{
    static const QSet<QString> codes{"A0", "A1", "A2", "A3", "A4", "A5", "A6", "A7",
                                     "A8", "A9", "B1", "B2", "B3", "B4", "B5", "B6"};
    return codes;
}

constexpr int mostFields = 52;

} // namespace

PV1::PV1()
    : Segment(SegmentId::PV1)
{
}

bool PV1::parse(const SegmentRaw& raw, ErrorInfo& error, const QTextCodec* codec)
{
    // Unlike ORC and PID, the field position is always set; a repetition is set only when
    // positive.
    auto fail = [&](int field, ErrorCode code, int repetition) {
        error.segmentId = "PV1";
        error.fieldPosition = field;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        if (repetition > 0)
            error.fieldRepetition = repetition;
        return false;
    };
    const int count = static_cast<int>(raw.fields.size());
    // parse sets no upper limit on the field count, though encode writes at most mostFields.
    if (count < 2)
        return fail(2, ErrorCode::RequiredFieldMissing, 0);
    for (int n = 1; n <= count; ++n) {
        const std::vector<Field>& position = raw.fields[n - 1];
        // A field without any repetition reads like an empty one.
        const Field first = position.empty() ? Field() : position.front();
        switch (n) {
        // Non-numeric PV1-1 becomes set id 0 without error.
        case 1: m_setId = codec->toUnicode(first.value).toInt(nullptr, 10); break;
        case 2: {
            const QString patientClass = codec->toUnicode(first.value);
            // An absent or empty PV1-2 is still checked, so it passes only if validClass()
            // contains the empty string.
            if (!validClass().contains(patientClass))
                return fail(2, ErrorCode::TableValueNotFound, 0);
            m_patientClass = patientClass;
            break;
        }
        case 8:
            for (std::size_t k = 0; k < position.size(); ++k) {
                std::shared_ptr<types::XCN> doctor = createXCN();
                // The XCN's own error code is kept, and the failing 1-based repetition is added.
                if (!doctor->parse(position[k], error, codec))
                    return fail(8, error.errorCode, static_cast<int>(k) + 1);
                m_referringDoctors.push_back(std::move(doctor));
            }
            break;
        case 15:
            for (std::size_t k = 0; k < position.size(); ++k) {
                const QString status = codec->toUnicode(position[k].value);
                // Empty repetitions are skipped: A1, empty, B6 stores A1 and B6.
                if (status.isEmpty())
                    continue;
                if (!ambulatoryCodes().contains(status))
                    return fail(15, ErrorCode::TableValueNotFound, static_cast<int>(k) + 1);
                m_ambulatoryStatusCodes.append(status);
            }
            break;
        case 19:
            // admissionID() stays null unless PV1-19 has a repetition; a parsed but empty CX is
            // still kept.
            if (!position.empty()) {
                m_admissionId = createID();
                if (!m_admissionId->parse(first, error, codec))
                    return fail(19, ErrorCode::DataTypeError, 0);
            }
            break;
        default:
            if (!position.empty() && (!first.value.isEmpty() || !first.components.empty()))
                m_otherFields[n] = position;
            break;
        }
    }
    return true;
}

SegmentRaw PV1::encode(QTextCodec* codec) const
{
    const bool admission = m_admissionId && !m_admissionId->isEmpty();
    // count starts at 2 for the two fields that are always written. Example: doctors plus a kept
    // field 10 give count 10, so positions 3 to 10 are written.
    int count = 2;
    if (!m_otherFields.empty())
        count = std::max(count, m_otherFields.rbegin()->first);
    if (admission)
        count = std::max(count, 19);
    if (!m_ambulatoryStatusCodes.isEmpty())
        count = std::max(count, 15);
    if (!m_referringDoctors.empty())
        count = std::max(count, 8);
    count = std::min(count, mostFields);

    SegmentRaw raw;
    raw.fields.push_back({Field(codec->fromUnicode(QString::number(m_setId)))});
    raw.fields.push_back({Field(codec->fromUnicode(m_patientClass))});
    for (int n = 3; n <= count; ++n) {
        std::vector<Field> repetitions;
        // Positions 8, 15 and 19 take their typed members when those hold data; a null doctor
        // becomes an empty repetition.
        if (n == 8 && !m_referringDoctors.empty()) {
            for (const auto& doctor : m_referringDoctors)
                repetitions.push_back(doctor ? doctor->encode(codec) : Field());
        } else if (n == 15 && !m_ambulatoryStatusCodes.isEmpty()) {
            for (const QString& status : m_ambulatoryStatusCodes)
                repetitions.emplace_back(codec->fromUnicode(status));
        } else if (n == 19 && admission) {
            repetitions.push_back(m_admissionId->encode(codec));
        } else {
            const auto found = m_otherFields.find(n);
            if (found != m_otherFields.end())
                repetitions = found->second;
        }
        raw.fields.push_back(std::move(repetitions));
    }
    return raw;
}

} // namespace hl7
