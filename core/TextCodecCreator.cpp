/*
 * Passes a character-set value through unchanged as the converter name; any non-empty name counts
 * as valid.
 */
#include "core/TextCodecCreator.h"

QString TextCodecCreator::converterForCharacterSet(const char* specificCharacterSet)
{
    if (!specificCharacterSet)
        return QString();
    return QString::fromLatin1(specificCharacterSet);
}

bool TextCodecCreator::isCharsetConverterValid(const QString& converter)
{
    return !converter.isEmpty();
}
