/*
 * Holds DICOM values in a map ordered by key and sorts the keys into search groups by fixed
 * numeric ranges of KeysDicom. getKeys walks the held values and keeps those that inGroup accepts,
 * and exists(group) builds on it. getKeyDataType tells the SQL translation how each key's value is
 * compared.
 */
#include "database/archive/DicomValuesHolder.h"

namespace {

// The ranges follow the numbering in KeysDicom.h. Mwl and Uwl overlap in 36..40 and 43..49, so a
// key such as 37 belongs to both; 10 and 42 fall in no group. An unlisted group value gives false.
bool inGroup(int key, KeysEntityType group)
{
    switch (group) {
    case StudyEntity:
        return (key >= 0 && key <= 9) || key == 11 || key == 12;
    case SeriesEntity:
        return key >= 13 && key <= 24;
    case ImageEntity:
        return key >= 25 && key <= 35;
    case MwlEntity:
        return (key >= 36 && key <= 40) || (key >= 43 && key <= 56);
    case UwlEntity:
        return (key >= 36 && key <= 41) || (key >= 43 && key <= 49) || (key >= 57 && key <= 70);
    }
    return false;
}

// Only presizes the result vector; for example, Image covers 25..35 and gives 11. The value 0
// marks an unknown group, for which getKeys returns no keys.
int reservedSize(KeysEntityType group)
{
    switch (group) {
    case StudyEntity:
    case SeriesEntity:
        return 12;
    case ImageEntity:
        return 11;
    case MwlEntity:
        return 19;
    case UwlEntity:
        return 26;
    }
    return 0;
}

} // namespace

QVariant DicomValuesHolder::getParameter(KeysDicom key, const QVariant& defaultValue) const
{
    return m_values.value(key, defaultValue);
}

bool DicomValuesHolder::exists(KeysDicom key) const
{
    return m_values.contains(key);
}

bool DicomValuesHolder::exists(KeysEntityType group) const
{
    return !getKeys(group).isEmpty();
}

bool DicomValuesHolder::isEmpty() const
{
    return m_values.isEmpty();
}

KeyDataType DicomValuesHolder::getKeyDataType(KeysDicom key)
{
    // Keys not listed fall to StringType, among them the Ups date and time keys 65..70.
    switch (static_cast<int>(key)) {
    case PatientBirthDate:
    case StudyDate:
    case SeriesDate:
    case PerformedProcedureStepStartDate:
    case ContentDate:
    case WorklistPatientBirthDate:
    case ScheduledProcedureStepStartDate:
        return DateType;
    case StudyTime:
    case SeriesTime:
    case PerformedProcedureStepStartTime:
    case ContentTime:
    case ScheduledProcedureStepStartTime:
        return TimeType;
    case StudyRecordID:
    case SeriesRecordID:
    case Rows:
    case Columns:
    case BitsAllocated:
    case NumberOfFrames:
        return IntegerType;
    default:
        return StringType;
    }
}

QVector<KeysDicom> DicomValuesHolder::getKeys(KeysEntityType group) const
{
    QVector<KeysDicom> keys;
    const int reserve = reservedSize(group);
    if (reserve == 0)
        return keys;
    keys.reserve(reserve);
    // One pass over the held values rather than over the group's range, so the cost follows the
    // number of values held.
    for (auto it = m_values.constBegin(); it != m_values.constEnd(); ++it) {
        if (inGroup(it.key(), group))
            keys.append(it.key());
    }
    return keys;
}

void DicomValuesHolder::setValue(KeysDicom key, const QVariant& value)
{
    m_values.insert(key, value);
}

DicomValuesHolder& DicomValuesHolder::operator+=(const DicomValuesHolder& other)
{
    for (auto it = other.m_values.constBegin(); it != other.m_values.constEnd(); ++it)
        m_values.insert(it.key(), it.value());
    return *this;
}
