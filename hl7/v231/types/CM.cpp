/*
 * Reads and writes the 2.3.1 technician composite: a person name, start and end times, location
 * texts and a facility. Parsing walks the components by position, storing each as it goes, and
 * stops with a data type error on a name or facility that will not parse or on a twelfth
 * component. Encoding writes parts only up to the last one that has a value.
 */
#include "hl7/v231/types/CM.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v231::types {

using hl7::types::decoded;
using hl7::types::encoded;

namespace {

// Records a data type error of severity E at the given 1-based component and returns false, so
// callers can return its result.
bool refuse(ErrorInfo& error, int component)
{
    error.errorCode = ErrorCode::DataTypeError;
    error.severity = ErrorLevel::E;
    error.componentNumber = component;
    return false;
}

bool facilityIsEmpty(const hl7::types::HD& facility)
{
    return facility.namespaceId.isEmpty() && facility.universalId.isEmpty() && facility.universalIdType.isEmpty();
}

} // namespace

bool CM::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    // A field without components becomes the name alone; CN reads such a bare value into idNumber.
    if (field.components.empty())
        return m_name.parse(field, error, codec);
    // Maps component index to member for the plain texts; the null slots are the indexes the
    // switch handles itself (name, times, facility).
    QString* texts[] = {nullptr, nullptr, nullptr, &m_pointOfCare, &m_room, &m_bed, nullptr, &m_locationStatus,
                        &m_patientLocationType, &m_building, &m_floor};
    for (std::size_t index = 0; index < field.components.size(); ++index) {
        const Component& component = field.components[index];
        switch (index) {
        case 0:
            // CN sets the error code; the component number is set here.
            if (!m_name.parse(component, error, codec)) {
                error.componentNumber = 1;
                return false;
            }
            break;
        case 1: m_start = parseDateTime(decoded(codec, component.value)); break;
        case 2: m_end = parseDateTime(decoded(codec, component.value)); break;
        case 6:
            if (!m_facility.parse(component, error, codec))
                return refuse(error, 7);
            break;
        // A twelfth component is refused; the eleven before it stay stored.
        case 11: return refuse(error, 12);
        // Only indexes 3 to 5 and 7 to 10 get here, all with non-null slots.
        default: *texts[index] = decoded(codec, component.value);
        }
    }
    return true;
}

Field CM::encode(const QTextCodec* codec) const
{
    auto text = [&](const QString& value) { return Component(encoded(codec, value)); };
    auto stamp = [&](const QDateTime& value) { return Component(encoded(codec, encodeTS(value))); };
    // Each part pairs a has-value flag with its encoding; the flag decides where the field ends
    // and whether a part before that end is left empty.
    const std::pair<bool, Component> parts[] = {
        {!m_name.isEmpty(), m_name.encode(codec)},
        {m_start.isValid(), stamp(m_start)},
        {m_end.isValid(), stamp(m_end)},
        {!m_pointOfCare.isEmpty(), text(m_pointOfCare)},
        {!m_room.isEmpty(), text(m_room)},
        {!m_bed.isEmpty(), text(m_bed)},
        {!facilityIsEmpty(m_facility), m_facility.encode(codec)},
        {!m_locationStatus.isEmpty(), text(m_locationStatus)},
        {!m_patientLocationType.isEmpty(), text(m_patientLocationType)},
        {!m_building.isEmpty(), text(m_building)},
        {!m_floor.isEmpty(), text(m_floor)},
    };
    // E.g. only name and room set: last is 4, so the field holds the name, three empty components,
    // then the room.
    int last = -1;
    for (int index = 0; index < 11; ++index)
        if (parts[index].first)
            last = index;
    Field field;
    // With nothing set, last stays -1 and the field has no components.
    for (int index = 0; index <= last; ++index)
        field.components.push_back(parts[index].first ? parts[index].second : Component());
    return field;
}

bool CM::isEmpty() const
{
    return m_name.isEmpty() && !m_start.isValid() && !m_end.isValid() && m_pointOfCare.isEmpty() && m_room.isEmpty()
           && m_bed.isEmpty() && facilityIsEmpty(m_facility) && m_locationStatus.isEmpty()
           && m_patientLocationType.isEmpty() && m_building.isEmpty() && m_floor.isEmpty();
}

} // namespace hl7::v231::types
