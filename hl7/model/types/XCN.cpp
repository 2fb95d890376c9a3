/*
 * Reads and writes a person field with ID number and name, and leaves the family name to a version
 * subclass through parseFamily and encodeWithFamily. Component 1 is a decimal integer, components
 * 3 to 7 become text members, and any component from 8 on is kept raw by position so encoding can
 * write it back. The file also builds a DICOM person name and checks the name type code.
 */
#include "hl7/model/types/XCN.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

XCN::~XCN() = default;

bool XCN::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    auto fail = [&](int component) {
        error.errorCode = ErrorCode::DataTypeError;
        error.severity = ErrorLevel::E;
        error.componentNumber = component;
        return false;
    };
    // A bare value without components is read as the ID number alone. Text that is not a decimal
    // integer fails with component 1.
    if (!field.value.isEmpty()) {
        bool ok = false;
        const int number = field.value.toInt(&ok, 10);
        if (!ok)
            return fail(1);
        idNumber = number;
        return true;
    }
    QString* texts[] = {&givenName, &secondNames, &suffix, &prefix, &degree};
    for (std::size_t k = 0; k < field.components.size(); ++k) {
        const Component& component = field.components[k];
        const int position = static_cast<int>(k) + 1;
        if (isEmptyComponent(component))
            continue;
        if (position == 1) {
            bool ok = false;
            const int number = component.value.toInt(&ok, 10);
            if (!ok)
                return fail(1);
            idNumber = number;
        } else if (position == 2) {
            if (!parseFamily(component, codec))
                return fail(2);
        } else if (position <= 7) {
            *texts[position - 3] = decoded(codec, component.value);
        } else {
            otherComponents[position] = component;
        }
    }
    return true;
}

Field XCN::encodeWithFamily(const QTextCodec* codec, Component family, bool familyPresent) const
{
    const QString texts[] = {givenName, secondNames, suffix, prefix};
    int last = 0;
    // last becomes the highest position with content, and an ID number of 0 counts as absent. A
    // raw component from 8 on raises last to its position: with only a given name and a raw
    // component 9, nine components are written, and 7 and 8 are empty.
    if (idNumber != 0)
        last = 1;
    if (familyPresent)
        last = 2;
    for (int k = 0; k < 4; ++k)
        if (!texts[k].isEmpty())
            last = k + 3;
    const int highest = otherComponents.empty() ? 0 : otherComponents.rbegin()->first;
    if (highest > 0)
        last = highest;
    std::vector<Component> components;
    for (int position = 1; position <= last; ++position) {
        if (position == 1)
            components.emplace_back(idNumber != 0 ? encoded(codec, QString::number(idNumber)) : QByteArray());
        else if (position == 2)
            components.push_back(familyPresent ? family : Component());
        else if (position <= 6)
            components.emplace_back(encoded(codec, texts[position - 3]));
        else {
            const auto found = otherComponents.find(position);
            components.push_back(found != otherComponents.end() ? found->second : Component());
        }
    }
    return Field(std::move(components));
}

QString XCN::dicomName(const QString& familyPart) const
{
    return dicomPersonName(familyPart, givenName, secondNames, prefix, suffix);
}

bool XCN::baseIsEmpty() const
{
    return idNumber == 0 && givenName.isEmpty() && secondNames.isEmpty() && suffix.isEmpty() && prefix.isEmpty()
           && degree.isEmpty() && otherComponents.empty();
}

bool XCN::isLegalName() const
{
    const auto nameType = otherComponents.find(10);
    if (nameType == otherComponents.end())
        return true;
    const Component& code = nameType->second;
    // The code is the component's value or, when the component has subcomponents, the first
    // subcomponent's value.
    const QByteArray value = code.subcomponents.empty() ? code.value : code.subcomponents.front().value;
    return value.isEmpty() || value == "L";
}

} // namespace hl7::types
