/*
 * Gives the version 2.5.1 XPN its FN family name and keeps non-empty components from position 9
 * on, so they can be written back at the same positions.
 */
#include "hl7/v251/types/XPN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

bool XPN::parse(const Field& field, const QTextCodec* codec)
{
    // Family name errors go into this scratch ErrorInfo and are dropped; parse never refuses.
    ErrorInfo scratch;
    if (field.components.empty()) {
        // A plain value is read as the family name alone.
        if (!field.value.isEmpty())
            familyName.parse(Component(field.value), scratch, codec);
        return true;
    }
    familyName.parse(field.components[0], scratch, codec);
    readGivenParts(field, codec);
    // Index 8 is component 9; keys are 1-based positions.
    for (std::size_t k = 8; k < field.components.size(); ++k)
        if (!hl7::types::isEmptyComponent(field.components[k]))
            extraComponents[static_cast<int>(k) + 1] = field.components[k];
    return true;
}

Field XPN::encode(const QTextCodec* codec) const
{
    std::vector<Component> components;
    components.push_back(familyName.encode(codec));
    std::vector<QString> parts = givenParts();
    // With extras, the given parts are written untrimmed, then positions 9 up to the highest
    // extra, empty where none is kept.
    if (!extraComponents.empty()) {
        for (const QString& part : parts)
            components.emplace_back(hl7::types::encoded(codec, part));
        const int highest = extraComponents.rbegin()->first;
        for (int position = 9; position <= highest; ++position) {
            const auto found = extraComponents.find(position);
            components.push_back(found != extraComponents.end() ? found->second : Component());
        }
    } else {
        // Without extras, trailing parts are trimmed by trimmedComponents.
        std::vector<Component> rest = hl7::types::trimmedComponents(codec, parts);
        components.insert(components.end(), rest.begin(), rest.end());
    }
    return Field(std::move(components));
}

bool XPN::isEmpty() const
{
    // Empty only when the family name, second names, extras and base parts are all empty.
    return familyName.isEmpty() && secondNames.isEmpty() && extraComponents.empty() && hl7::types::XPN::isEmpty();
}

} // namespace hl7::v251::types
