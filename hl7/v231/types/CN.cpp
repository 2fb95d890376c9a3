/*
 * Reads and writes the nine-part person composite, from a field's components or a component's
 * subcomponents alike. A bare value with no parts becomes the ID number; encoding hands all nine
 * texts to the shared trimming helper in the same order.
 */
#include "hl7/v231/types/CN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v231::types {

using hl7::types::decoded;

namespace {

// Fills the positions in order, so a refused tenth part leaves the first nine already written.
template <typename Part>
bool readParts(CN& cn, const QByteArray& value, const std::vector<Part>& parts, ErrorInfo& error,
               const QTextCodec* codec)
{
    if (parts.empty()) {
        cn.idNumber = decoded(codec, value);
        return true;
    }
    QString* positions[] = {&cn.idNumber, &cn.familyName, &cn.givenName,   &cn.middleName,        &cn.suffix,
                            &cn.prefix,   &cn.degree,     &cn.sourceTable, &cn.assigningAuthority};
    for (std::size_t index = 0; index < parts.size(); ++index) {
        // The tenth part is refused before it would index past the nine-entry table; no component
        // number is set, so callers add it.
        if (index == 9) {
            error.errorCode = ErrorCode::DataTypeError;
            error.severity = ErrorLevel::E;
            return false;
        }
        *positions[index] = decoded(codec, parts[index].value);
    }
    return true;
}

} // namespace

bool CN::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    return readParts(*this, field.value, field.components, error, codec);
}

bool CN::parse(const Component& component, ErrorInfo& error, const QTextCodec* codec)
{
    return readParts(*this, component.value, component.subcomponents, error, codec);
}

Component CN::encode(const QTextCodec* codec) const
{
    Component component;
    // Same order as readParts, so an encoded name reads back into the same members.
    component.subcomponents = hl7::types::trimmedSubcomponents(
        codec, {idNumber, familyName, givenName, middleName, suffix, prefix, degree, sourceTable, assigningAuthority});
    return component;
}

bool CN::isEmpty() const
{
    for (const QString* text : {&idNumber, &familyName, &givenName, &middleName, &suffix, &prefix, &degree,
                                &sourceTable, &assigningAuthority})
        if (!text->isEmpty())
            return false;
    return true;
}

} // namespace hl7::v231::types
