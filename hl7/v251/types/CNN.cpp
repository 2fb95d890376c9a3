/*
 * Converts the CNN composite to and from a component. Parse maps subcomponents in order onto the
 * eleven string members and never refuses, while encode passes all eleven, in the same order, to
 * trimmedSubcomponents.
 */
#include "hl7/v251/types/CNN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

bool CNN::parse(const Component& component, ErrorInfo&, const QTextCodec* codec)
{
    const auto& parts = component.subcomponents;
    // Without subcomponents the plain value is the ID number and the other members keep their
    // values.
    if (parts.empty()) {
        idNumber = hl7::types::decoded(codec, component.value);
        return true;
    }
    QString* members[] = {&idNumber, &familyName, &givenName, &secondNames, &suffix, &prefix,
                          &degree, &sourceTable, &authorityNamespaceId, &authorityUniversalId,
                          &authorityUniversalIdType};
    // Subcomponents past the eleventh are ignored.
    for (std::size_t k = 0; k < parts.size() && k < 11; ++k)
        *members[k] = hl7::types::decoded(codec, parts[k].value);
    return true;
}

Component CNN::encode(const QTextCodec* codec) const
{
    return Component(hl7::types::trimmedSubcomponents(
        codec, {idNumber, familyName, givenName, secondNames, suffix, prefix, degree, sourceTable,
                authorityNamespaceId, authorityUniversalId, authorityUniversalIdType}));
}

} // namespace hl7::v251::types
