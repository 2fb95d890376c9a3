/*
 * Holds the person name parts other than the family name. readGivenParts reads components 2 to 8
 * into them in order and ignores component 1 and anything past 8.
 */
#include "hl7/model/types/XPN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

XPN::~XPN() = default;

bool XPN::isEmpty() const
{
    return givenName.isEmpty() && suffix.isEmpty() && prefix.isEmpty() && degree.isEmpty() && nameTypeCode.isEmpty()
           && nameRepresentationCode.isEmpty();
}

void XPN::readGivenParts(const Field& field, const QTextCodec* codec)
{
    QString* texts[] = {&givenName, &secondNames, &suffix, &prefix, &degree, &nameTypeCode, &nameRepresentationCode};
    for (std::size_t k = 1; k < field.components.size() && k < 8; ++k)
        *texts[k - 1] = decoded(codec, field.components[k].value);
}

} // namespace hl7::types
