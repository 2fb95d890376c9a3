/*
 * Reads and writes the FN family name, whose surname is required. Parse takes a plain value as the
 * surname alone, or up to five subcomponents in member order; encode writes them back through
 * trimmedSubcomponents.
 */
#include "hl7/v251/types/FN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

using hl7::types::decoded;

bool FN::parse(const Component& component, ErrorInfo& error, const QTextCodec* codec)
{
    // Flags subcomponent 1 as a missing required field and refuses.
    auto missing = [&] {
        error.errorCode = ErrorCode::RequiredFieldMissing;
        error.severity = ErrorLevel::E;
        error.subcomponentNumber = 1;
        return false;
    };
    const auto& parts = component.subcomponents;
    // A plain value is the surname; an empty one is refused.
    if (parts.empty()) {
        if (component.value.isEmpty())
            return missing();
        surname = decoded(codec, component.value);
        return true;
    }
    // With subcomponents, an empty first one is refused even when others hold text.
    if (parts[0].value.isEmpty())
        return missing();
    QString* members[] = {&surname, &ownSurnamePrefix, &ownSurname, &partnerSurnamePrefix, &partnerSurname};
    // Empty subcomponents do not overwrite members; those past the fifth are ignored.
    for (std::size_t k = 0; k < parts.size() && k < 5; ++k)
        if (!parts[k].value.isEmpty())
            *members[k] = decoded(codec, parts[k].value);
    return true;
}

Component FN::encode(const QTextCodec* codec) const
{
    std::vector<Subcomponent> parts = hl7::types::trimmedSubcomponents(
        codec, {surname, ownSurnamePrefix, ownSurname, partnerSurnamePrefix, partnerSurname});
    // An empty name still writes one empty subcomponent so the component exists.
    if (parts.empty())
        parts.emplace_back(QByteArray());
    return Component(std::move(parts));
}

bool FN::isEmpty() const
{
    return surname.isEmpty() && ownSurnamePrefix.isEmpty() && ownSurname.isEmpty() && partnerSurnamePrefix.isEmpty()
           && partnerSurname.isEmpty();
}

} // namespace hl7::v251::types
