/*
 * Reads and writes an entity identifier of up to four components, each decoded or encoded with the
 * message's codec. A field without components is read as the identifier alone, and encoding goes
 * back to that plain form when only the identifier is set.
 */
#include "hl7/model/types/EI.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

bool EI::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    const auto& parts = field.components;
    if (parts.size() > 4) {
        error.errorCode = ErrorCode::DataTypeError;
        error.severity = ErrorLevel::E;
        return false;
    }
    if (parts.empty()) {
        entityIdentifier = decoded(codec, field.value);
        return true;
    }
    // Component k fills the k-th member in this order; the size check above keeps k below four,
    // and members without a component keep their earlier values.
    QString* members[] = {&entityIdentifier, &namespaceId, &universalId, &universalIdType};
    for (std::size_t k = 0; k < parts.size(); ++k)
        *members[k] = decoded(codec, parts[k].value);
    return true;
}

Field EI::encode(const QTextCodec* codec) const
{
    if (namespaceId.isEmpty() && universalId.isEmpty() && universalIdType.isEmpty())
        return Field(encoded(codec, entityIdentifier));
    return Field(trimmedComponents(codec, {entityIdentifier, namespaceId, universalId, universalIdType}));
}

bool EI::isEmpty() const
{
    return entityIdentifier.isEmpty() && namespaceId.isEmpty() && universalId.isEmpty() && universalIdType.isEmpty();
}

} // namespace hl7::types
