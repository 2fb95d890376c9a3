/*
 * Reads a coded element either from a field's components or from one component's subcomponents
 * through one helper, and writes it back through the TypeText helpers in the same member order.
 */
#include "hl7/model/types/CE.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

namespace {

template <typename Part>
void readParts(CE& ce, const QByteArray& value, const std::vector<Part>& parts, const QTextCodec* codec)
{
    // A plain value fills only identifier and leaves the other members untouched.
    if (!value.isEmpty()) {
        ce.identifier = decoded(codec, value);
        return;
    }
    QString* members[] = {&ce.identifier,          &ce.text,          &ce.codingSystem,
                          &ce.alternateIdentifier, &ce.alternateText, &ce.alternateCodingSystem};
    // At most six parts are read, in member order; with fewer, later members keep what they held,
    // so a^b sets only identifier a and text b.
    for (std::size_t k = 0; k < parts.size() && k < 6; ++k)
        *members[k] = decoded(codec, parts[k].value);
}

// Member order shared by both encodes and by isEmpty.
std::vector<QString> texts(const CE& ce)
{
    return {ce.identifier, ce.text, ce.codingSystem, ce.alternateIdentifier, ce.alternateText,
            ce.alternateCodingSystem};
}

} // namespace

template <>
bool CE::parse<Field>(const Field& field, const QTextCodec* codec)
{
    readParts(*this, field.value, field.components, codec);
    return true;
}

template <>
bool CE::parse<Component>(const Component& component, const QTextCodec* codec)
{
    readParts(*this, component.value, component.subcomponents, codec);
    return true;
}

template <>
Field CE::encode<Field>(const QTextCodec* codec) const
{
    return Field(trimmedComponents(codec, texts(*this)));
}

template <>
Component CE::encode<Component>(const QTextCodec* codec) const
{
    return Component(trimmedSubcomponents(codec, texts(*this)));
}

bool CE::isEmpty() const
{
    for (const QString& member : texts(*this))
        if (!member.isEmpty())
            return false;
    return true;
}

} // namespace hl7::types
