/*
 * Reads and writes encapsulated data whose components one to five are the source application as an
 * HD, type of data, subtype, encoding and the data itself. Type names are looked up in a
 * five-entry table passed by the caller, where an entry's index is its TypeOfData value.
 */
#include "hl7/model/types/ED.h"

#include "hl7/model/types/TypeText.h"

namespace hl7::types {

ED::~ED() = default;

bool ED::parseTypeByName(const QString& text, TypeNames& names)
{
    // An unmatched name returns false and leaves typeOfData unchanged.
    for (int i = 0; i < 5; ++i)
        if (text == QLatin1String(names[i])) {
            typeOfData = static_cast<TypeOfData>(i);
            return true;
        }
    return false;
}

QString ED::typeName(TypeNames& names) const
{
    const int code = static_cast<int>(typeOfData);
    return code >= 0 && code < 5 ? QString::fromLatin1(names[code]) : QString();
}

bool ED::parse(const Field& field, ErrorInfo& error, const QTextCodec* codec)
{
    const int count = static_cast<int>(field.components.size());
    // Every refusal names the component after the last one given.
    auto fail = [&](ErrorCode code) {
        error.componentNumber = count + 1;
        error.errorCode = code;
        error.severity = ErrorLevel::E;
        return false;
    };
    // With three components given, the refusal reports component 4.
    if (count < 5)
        return fail(ErrorCode::RequiredFieldMissing);
    HD source;
    // HD's own error detail is dropped, and the failure is reported through fail instead.
    ErrorInfo scratch;
    if (!source.parse(field.components[0], scratch, codec))
        return fail(ErrorCode::DataTypeError);
    // An empty source keeps the previous sourceApplication.
    if (!source.isEmpty())
        sourceApplication = source;
    if (!parseType(decoded(codec, field.components[1].value)))
        return fail(ErrorCode::TableValueNotFound);
    dataSubtype = decoded(codec, field.components[2].value);
    encoding = decoded(codec, field.components[3].value);
    // The encoding must match A, Hex or Base64 exactly, case included.
    if (encoding != QLatin1String("A") && encoding != QLatin1String("Hex") && encoding != QLatin1String("Base64"))
        return fail(ErrorCode::TableValueNotFound);
    data = decoded(codec, field.components[4].value);
    if (data.isEmpty())
        return fail(ErrorCode::RequiredFieldMissing);
    return true;
}

Field ED::encode(const QTextCodec* codec) const
{
    std::vector<Component> components;
    components.push_back(sourceApplication.encode(codec));
    components.emplace_back(encoded(codec, encodeType()));
    components.emplace_back(encoded(codec, dataSubtype));
    components.emplace_back(encoded(codec, encoding));
    components.emplace_back(encoded(codec, data));
    return Field(std::move(components));
}

} // namespace hl7::types
