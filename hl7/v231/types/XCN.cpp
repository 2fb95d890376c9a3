/*
 * Adds the 2.3.1 family-name handling to the shared person class: the family name and last-name
 * prefix share one component as subcomponents. The base class handles the other components through
 * encodeWithFamily and baseIsEmpty.
 */
#include "hl7/v231/types/XCN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v231::types {

using hl7::types::decoded;
using hl7::types::encoded;

bool XCN::parseFamily(const Component& component, const QTextCodec* codec)
{
    // Without subcomponents, an empty value leaves the family name as it was.
    if (component.subcomponents.empty()) {
        if (!component.value.isEmpty())
            familyName = decoded(codec, component.value);
        return true;
    }
    // The first subcomponent always replaces the family name, even when empty; the prefix changes
    // only if a second is present.
    familyName = decoded(codec, component.subcomponents[0].value);
    if (component.subcomponents.size() >= 2)
        lastNamePrefix = decoded(codec, component.subcomponents[1].value);
    return true;
}

Field XCN::encode(const QTextCodec* codec) const
{
    // A prefix makes the component a family, prefix pair of subcomponents; otherwise the family
    // name is a plain component.
    Component family = lastNamePrefix.isEmpty()
                           ? Component(encoded(codec, familyName))
                           : Component(std::vector<Subcomponent>{Subcomponent(encoded(codec, familyName)),
                                                                 Subcomponent(encoded(codec, lastNamePrefix))});
    // The flag tells the base whether the family component carries anything.
    return encodeWithFamily(codec, std::move(family), !familyName.isEmpty() || !lastNamePrefix.isEmpty());
}

bool XCN::isEmpty() const { return baseIsEmpty() && familyName.isEmpty() && lastNamePrefix.isEmpty(); }

QString XCN::toDicomPN() const
{
    // An empty name, or one that is not the legal name, gives an empty string.
    if (isEmpty() || !isLegalName())
        return QString();
    QString family = lastNamePrefix;
    if (!lastNamePrefix.isEmpty() && !familyName.isEmpty())
        family += ' ';
    return dicomName(family + familyName);
}

} // namespace hl7::v231::types
