/*
 * Extends the base CX with components 7 to 10. Parse lets the base read the first six, then reads
 * the two dates and two coded values. Encode takes the base field and appends only as far as the
 * highest of these four that holds data.
 */
#include "hl7/v251/types/CX.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

using hl7::types::decoded;
using hl7::types::encoded;

bool CX::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    // A base refusal passes straight through; the later components are not read.
    if (!hl7::types::CX::parse(field, error, codec))
        return false;
    const auto& parts = field.components;
    // Indices 6 to 9 are components 7 to 10; empty ones leave the member as it was.
    for (std::size_t k = 6; k < parts.size() && k < 10; ++k) {
        const Component& component = parts[k];
        if (hl7::types::isEmptyComponent(component))
            continue;
        if (k == 6)
            effectiveDate = parseDate(decoded(codec, component.value));
        else if (k == 7)
            expirationDate = parseDate(decoded(codec, component.value));
        else {
            hl7::types::CWE& coded = k == 8 ? assigningJurisdiction : assigningAgency;
            // A coded value that fails to parse is cleared instead of refusing the field.
            if (!coded.parse(component, codec))
                coded.clear();
        }
    }
    return true;
}

Field CX::encode(const QTextCodec* codec) const
{
    Field field = hl7::types::CX::encode(codec);
    // For example, only an agency set gives 10, so components 7 to 9 are written from null dates
    // and an empty jurisdiction.
    int last = 0;
    if (!effectiveDate.isNull())
        last = 7;
    if (!expirationDate.isNull())
        last = 8;
    if (!assigningJurisdiction.isEmpty())
        last = 9;
    if (!assigningAgency.isEmpty())
        last = 10;
    if (last == 0)
        return field;
    // The base may give a plain value with no components; it becomes component 1 so the added ones
    // can follow.
    if (field.components.empty())
        field.components.emplace_back(field.value);
    field.value.clear();
    // Pads with empty components, or drops any past the sixth, so the effective date lands at
    // component 7.
    field.components.resize(6);
    field.components.emplace_back(encoded(codec, encodeDate(effectiveDate)));
    if (last >= 8)
        field.components.emplace_back(encoded(codec, encodeDate(expirationDate)));
    if (last >= 9)
        field.components.push_back(assigningJurisdiction.encode(codec));
    if (last >= 10)
        field.components.push_back(assigningAgency.encode(codec));
    return field;
}

bool CX::isEmpty() const
{
    // Empty only when the base is empty, both dates are null and every text of both coded values
    // is empty.
    return hl7::types::CX::isEmpty() && effectiveDate.isNull() && expirationDate.isNull()
           && assigningJurisdiction.identifier.isEmpty() && assigningJurisdiction.text.isEmpty()
           && assigningJurisdiction.codingSystem.isEmpty() && assigningJurisdiction.alternateIdentifier.isEmpty()
           && assigningJurisdiction.alternateText.isEmpty() && assigningJurisdiction.alternateCodingSystem.isEmpty()
           && assigningAgency.identifier.isEmpty() && assigningAgency.text.isEmpty()
           && assigningAgency.codingSystem.isEmpty() && assigningAgency.alternateIdentifier.isEmpty()
           && assigningAgency.alternateText.isEmpty() && assigningAgency.alternateCodingSystem.isEmpty();
}

} // namespace hl7::v251::types
