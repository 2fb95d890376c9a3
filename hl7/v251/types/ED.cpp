/*
 * Maps the type of data to its name by index in typeNames; unmatched text or an out-of-range value
 * yields false or an empty string.
 */
#include "hl7/v251/types/ED.h"

namespace hl7::v251::types {

namespace {
const char* const typeNames[] = {"AP", "AU", "IM", "multipart", "TEXT"};
}

bool ED::parseType(const QString& text)
{
    for (int i = 0; i < 5; ++i)
        if (text == QLatin1String(typeNames[i])) {
            typeOfData = static_cast<TypeOfData>(i);
            return true;
        }
    return false;
}

QString ED::encodeType() const
{
    const int code = static_cast<int>(typeOfData);
    return code >= 0 && code < 5 ? QString::fromLatin1(typeNames[code]) : QString();
}

} // namespace hl7::v251::types
