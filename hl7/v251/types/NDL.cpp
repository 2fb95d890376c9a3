/*
 * Reads and writes the NDL name with date and location. Parse reads component 1 as the CNN name,
 * components 2 and 3 as dates, component 7 as the HD facility and the rest as text, up to 11
 * components. Encode pairs each part with whether it holds data and writes only as far as the last
 * one that does. The file-local helpers test the name and facility for emptiness and read dates
 * from raw bytes.
 */
#include "hl7/v251/types/NDL.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

using hl7::types::decoded;
using hl7::types::encoded;

namespace {

// Empty only when all eleven CNN texts are empty.
bool nameIsEmpty(const CNN& name)
{
    for (const QString* text : {&name.idNumber, &name.familyName, &name.givenName, &name.secondNames, &name.suffix,
                                &name.prefix, &name.degree, &name.sourceTable, &name.authorityNamespaceId,
                                &name.authorityUniversalId, &name.authorityUniversalIdType})
        if (!text->isEmpty())
            return false;
    return true;
}

bool facilityIsEmpty(const hl7::types::HD& facility)
{
    return facility.namespaceId.isEmpty() && facility.universalId.isEmpty() && facility.universalIdType.isEmpty();
}

// Dates are digits: read as UTF-8 whatever the link's character set.
QDateTime dateTimeOf(const Component& component)
{
    const QByteArray& value = component.value;
    // Bytes from the first NUL on are dropped before parsing.
    const int end = value.indexOf('\0');
    return parseDateTime(QString::fromUtf8(end < 0 ? value : value.left(end)));
}

} // namespace

bool NDL::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    // Without components the whole value is the name; a name refusal then sets no component
    // number.
    if (field.components.empty())
        return name.parse(Component(field.value), error, codec);
    if (!name.parse(field.components.front(), error, codec)) {
        error.componentNumber = 1;
        return false;
    }
    // Indexed by component index; the null slots 0, 1, 2 and 6 are handled by the other branches.
    QString* texts[] = {nullptr, nullptr, nullptr, &pointOfCare, &room, &bed, nullptr, &locationStatus,
                        &patientLocationType, &building, &floor};
    // Components past the eleventh are ignored.
    for (std::size_t index = 1; index < field.components.size() && index < 11; ++index) {
        const Component& component = field.components[index];
        if (index == 1 || index == 2) {
            (index == 1 ? startDateTime : endDateTime) = dateTimeOf(component);
        } else if (index == 6) {
            // A facility refusal is reported as component 7.
            if (!facility.parse(component, error, codec)) {
                error.componentNumber = 7;
                return false;
            }
        } else {
            *texts[index] = decoded(codec, component.value);
        }
    }
    return true;
}

Field NDL::encode(const QTextCodec* codec) const
{
    std::vector<Component> components;
    components.reserve(11);
    auto text = [&](const QString& value) { return Component(encoded(codec, value)); };
    auto dateTime = [&](const QDateTime& value) {
        return Component(value.isValid() ? encoded(codec, encodeDateTime(value)) : QByteArray());
    };
    // Each part is paired with whether it holds data, so gaps can be left empty.
    const std::pair<bool, Component> parts[] = {
        {!nameIsEmpty(name), name.encode(codec)},
        {startDateTime.isValid(), dateTime(startDateTime)},
        {endDateTime.isValid(), dateTime(endDateTime)},
        {!pointOfCare.isEmpty(), text(pointOfCare)},
        {!room.isEmpty(), text(room)},
        {!bed.isEmpty(), text(bed)},
        {!facilityIsEmpty(facility), facility.encode(codec)},
        {!locationStatus.isEmpty(), text(locationStatus)},
        {!patientLocationType.isEmpty(), text(patientLocationType)},
        {!building.isEmpty(), text(building)},
        {!floor.isEmpty(), text(floor)},
    };
    // For example, only name and room set gives 4, so components are [name, empty, empty, empty,
    // room].
    int last = -1;
    for (int index = 0; index < 11; ++index)
        if (parts[index].first)
            last = index;
    for (int index = 0; index <= last; ++index)
        components.push_back(parts[index].first ? parts[index].second : Component());
    Field field;
    field.components = std::move(components);
    return field;
}

bool NDL::isEmpty() const
{
    return nameIsEmpty(name) && !startDateTime.isValid() && !endDateTime.isValid() && pointOfCare.isEmpty()
           && room.isEmpty() && bed.isEmpty() && facilityIsEmpty(facility) && locationStatus.isEmpty()
           && patientLocationType.isEmpty() && building.isEmpty() && floor.isEmpty();
}

QString NDL::toDicomName() const
{
    // An entirely empty NDL gives an empty string; otherwise the name parts are used even if only
    // location is set.
    if (isEmpty())
        return QString();
    return dicomPersonName(name.familyName, name.givenName, name.secondNames, name.prefix, name.suffix);
}

} // namespace hl7::v251::types
