/*
 * Reads and writes the 2.3.1 person name, whose first component holds the family name and, as a
 * second subcomponent, the last-name prefix; the given parts are left to the base class on both
 * paths.
 */
#include "hl7/v231/types/XPN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v231::types {

using hl7::types::decoded;
using hl7::types::encoded;

bool XPN::parse(const Field& field, const QTextCodec* codec)
{
    // A field with no components is the family name alone; an empty value leaves it unchanged, and
    // no given parts are read.
    if (field.components.empty()) {
        if (!field.value.isEmpty())
            familyName = decoded(codec, field.value);
        return true;
    }
    const Component& first = field.components[0];
    // An empty first component without subcomponents leaves the family name unchanged.
    if (!first.value.isEmpty() && first.subcomponents.empty()) {
        familyName = decoded(codec, first.value);
    } else if (!first.subcomponents.empty()) {
        familyName = decoded(codec, first.subcomponents[0].value);
        if (first.subcomponents.size() >= 2)
            lastNamePrefix = decoded(codec, first.subcomponents[1].value);
    }
    readGivenParts(field, codec);
    return true;
}

Field XPN::encode(const QTextCodec* codec) const
{
    std::vector<Component> rest = hl7::types::trimmedComponents(codec, givenParts());
    // A family name alone is written as a plain field value, e.g. Berg, not as a list of
    // components.
    if (lastNamePrefix.isEmpty() && rest.empty())
        return Field(encoded(codec, familyName));
    std::vector<Component> components;
    if (lastNamePrefix.isEmpty())
        components.emplace_back(encoded(codec, familyName));
    else
        components.emplace_back(std::vector<Subcomponent>{Subcomponent(encoded(codec, familyName)),
                                                          Subcomponent(encoded(codec, lastNamePrefix))});
    // The given parts follow the family component as trimmedComponents returns them.
    components.insert(components.end(), rest.begin(), rest.end());
    return Field(std::move(components));
}

bool XPN::isEmpty() const
{
    return familyName.isEmpty() && lastNamePrefix.isEmpty() && secondNames.isEmpty() && hl7::types::XPN::isEmpty();
}

} // namespace hl7::v231::types
