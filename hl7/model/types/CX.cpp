/*
 * Reads and writes an extended identifier whose first three components are plain texts and whose
 * fourth to sixth are HD designators, parsed and encoded by HD.
 */
#include "hl7/model/types/CX.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

CX::~CX() = default;

bool CX::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    // A plain value is the ID number alone.
    if (field.components.empty()) {
        idNumber = decoded(codec, field.value);
        return true;
    }
    QString* texts[] = {&idNumber, &checkDigit, &checkDigitScheme};
    HD* designators[] = {&assigningAuthority, &identifierTypeCode, &assigningFacility};
    // Components past the sixth are ignored, and empty ones are skipped, leaving their members as
    // they were.
    for (std::size_t k = 0; k < field.components.size() && k < 6; ++k) {
        const Component& component = field.components[k];
        if (isEmptyComponent(component))
            continue;
        if (k < 3) {
            *texts[k] = decoded(codec, component.value);
        } else if (!designators[k - 3]->parse(component, error, codec)) {
            // The 1-based number of the failing designator's component is added to whatever error
            // already holds.
            error.componentNumber = static_cast<int>(k) + 1;
            return false;
        }
    }
    return true;
}

Field CX::encode(const QTextCodec* codec) const
{
    const bool hds[] = {!assigningAuthority.isEmpty(), !identifierTypeCode.isEmpty(), !assigningFacility.isEmpty()};
    // last is the 1-based number of the last non-empty member, with designators counting 4 to 6; 1
    // or less writes a plain value. ID number plus assigning authority gives last 4, so the
    // components are id, empty, empty, authority.
    int last = 0;
    const QString* texts[] = {&idNumber, &checkDigit, &checkDigitScheme};
    for (int k = 0; k < 3; ++k)
        if (!texts[k]->isEmpty())
            last = k + 1;
    for (int k = 0; k < 3; ++k)
        if (hds[k])
            last = k + 4;
    if (last <= 1)
        return Field(encoded(codec, idNumber));
    std::vector<Component> components;
    const HD* designators[] = {&assigningAuthority, &identifierTypeCode, &assigningFacility};
    for (int k = 0; k < last; ++k)
        components.push_back(k < 3 ? Component(encoded(codec, *texts[k])) : designators[k - 3]->encode(codec));
    return Field(std::move(components));
}

bool CX::isEmpty() const
{
    return idNumber.isEmpty() && checkDigit.isEmpty() && checkDigitScheme.isEmpty() && assigningAuthority.isEmpty()
           && identifierTypeCode.isEmpty() && assigningFacility.isEmpty();
}

} // namespace hl7::types
