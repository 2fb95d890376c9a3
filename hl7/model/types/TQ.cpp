/*
 * Handles timing and quantity fields by decoding only the start and end times in components 4 and
 * 5. Every other non-empty component is stored raw by position. Encoding rebuilds the field from
 * those pieces and writes no trailing components that hold nothing.
 */
#include "hl7/model/types/TQ.h"

#include "hl7/model/CommonHL7Internal.h"
#include "hl7/model/types/TypeText.h"

namespace hl7::types {

bool TQ::parse(const Field& field, const QTextCodec* codec)
{
    if (!field.value.isEmpty()) {
        // A bare value without components is stored, undecoded, as component 1.
        otherComponents[1] = Component(field.value);
        return true;
    }
    for (std::size_t k = 0; k < field.components.size(); ++k) {
        const int position = static_cast<int>(k) + 1;
        const Component& component = field.components[k];
        if (position == 4)
            start = parseDateTime(decoded(codec, component.value));
        else if (position == 5)
            end = parseDateTime(decoded(codec, component.value));
        else if (!isEmptyComponent(component))
            otherComponents[position] = component;
    }
    return true;
}

Field TQ::encode(const QTextCodec* codec) const
{
    if (!start.isValid() && !end.isValid() && otherComponents.empty())
        return Field(std::vector<Component>());
    const int highest = otherComponents.empty() ? 0 : otherComponents.rbegin()->first;
    // Components 4 and 5 are needed when either time is set or a stored component lies beyond
    // them. Otherwise the field stops at the highest stored position, which is then at most 3.
    const bool tail = start.isValid() || end.isValid() || highest >= 6;
    auto stored = [&](int position) {
        const auto found = otherComponents.find(position);
        return found != otherComponents.end() ? found->second : Component();
    };
    std::vector<Component> components;
    const int head = tail ? 3 : std::min(highest, 3);
    for (int position = 1; position <= head; ++position)
        components.push_back(stored(position));
    if (!tail)
        return Field(std::move(components));
    components.emplace_back(encoded(codec, encodeTS(start)));
    // The end is written whenever it is set or a component from 6 on must follow it.
    if (end.isValid() || highest >= 6)
        components.emplace_back(encoded(codec, encodeTS(end)));
    for (int position = 6; position <= highest; ++position)
        components.push_back(stored(position));
    return Field(std::move(components));
}

} // namespace hl7::types
