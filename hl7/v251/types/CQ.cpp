/*
 * Reads and writes the CQ quantity: a whole number first, then coded units as the second
 * component.
 */
#include "hl7/v251/types/CQ.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::v251::types {

using hl7::types::decoded;
using hl7::types::encoded;

bool CQ::parse(const Field& field, ErrorInfo&, const QTextCodec* codec)
{
    // A field without components carries the quantity as its plain value.
    const QByteArray& text = field.components.empty() ? field.value : field.components.front().value;
    bool ok = false;
    quantity = decoded(codec, text).toLongLong(&ok, 10);
    if (!ok)
        quantity = 0;
    if (field.components.size() >= 2)
        units.parse(field.components[1], codec);
    return true;
}

Field CQ::encode(const QTextCodec* codec) const
{
    Field field;
    field.components.reserve(2);
    // A quantity of 0 or below is not written.
    if (quantity > 0)
        field.components.emplace_back(encoded(codec, QString::number(quantity)));
    if (!units.isEmpty()) {
        // An empty first component keeps the units second, e.g. quantity 0 with units gives
        // [empty, units].
        if (field.components.empty())
            field.components.emplace_back();
        field.components.push_back(units.encode<Component>(codec));
    }
    return field;
}

} // namespace hl7::v251::types
