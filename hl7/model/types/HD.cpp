/*
 * Reads and writes a hierarchic designator held in one component. Up to three subcomponents map to
 * namespace, universal ID and its type, and a component without subcomponents is read as the
 * namespace alone.
 */
#include "hl7/model/types/HD.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

bool HD::parse(const Component& component, ErrorInfo& error, const QTextCodec* codec)
{
    const auto& parts = component.subcomponents;
    if (parts.size() > 3) {
        error.errorCode = ErrorCode::DataTypeError;
        error.severity = ErrorLevel::E;
        return false;
    }
    if (parts.empty()) {
        namespaceId = decoded(codec, component.value);
        return true;
    }
    namespaceId = decoded(codec, parts[0].value);
    if (parts.size() >= 2)
        universalId = decoded(codec, parts[1].value);
    if (parts.size() == 3)
        universalIdType = decoded(codec, parts[2].value);
    return true;
}

Component HD::encode(const QTextCodec* codec) const
{
    if (universalId.isEmpty() && universalIdType.isEmpty())
        return Component(encoded(codec, namespaceId));
    // The universal ID is written even when empty if only its type is set, so the type stays in
    // the third subcomponent.
    std::vector<Subcomponent> parts{Subcomponent(encoded(codec, namespaceId)),
                                    Subcomponent(encoded(codec, universalId))};
    if (!universalIdType.isEmpty())
        parts.emplace_back(encoded(codec, universalIdType));
    return Component(std::move(parts));
}

} // namespace hl7::types
