/*
 * Reads and writes a reference pointer field: pointer, an application ID nested as a hierarchic
 * designator in component 2, type of data and subtype.
 */
#include "hl7/model/types/RP.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

bool RP::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    const auto& parts = field.components;
    if (parts.size() >= 5) {
        error.errorCode = ErrorCode::DataTypeError;
        error.severity = ErrorLevel::E;
        return false;
    }
    if (parts.empty()) {
        pointer = decoded(codec, field.value);
        return true;
    }
    if (parts.size() >= 4)
        subtype = decoded(codec, parts[3].value);
    if (parts.size() >= 3)
        typeOfData = decoded(codec, parts[2].value);
    if (parts.size() >= 2) {
        // Parsing into a copy leaves applicationId unchanged when the designator is rejected, and
        // the error then names component 2.
        HD read = applicationId;
        if (!read.parse(parts[1], error, codec)) {
            error.componentNumber = 2;
            return false;
        }
        applicationId = read;
    }
    pointer = decoded(codec, parts[0].value);
    return true;
}

Field RP::encode(const QTextCodec* codec) const
{
    // last is the highest position holding a value. Empty components before it are still written
    // so later ones keep their place: with only the subtype set, four components are written and
    // the first three are empty.
    int last = 0;
    if (!pointer.isEmpty())
        last = 1;
    if (!applicationId.isEmpty())
        last = 2;
    if (!typeOfData.isEmpty())
        last = 3;
    if (!subtype.isEmpty())
        last = 4;
    std::vector<Component> components;
    if (last >= 1)
        components.emplace_back(encoded(codec, pointer));
    if (last >= 2)
        components.push_back(applicationId.encode(codec));
    if (last >= 3)
        components.emplace_back(encoded(codec, typeOfData));
    if (last >= 4)
        components.emplace_back(encoded(codec, subtype));
    return Field(std::move(components));
}

} // namespace hl7::types
