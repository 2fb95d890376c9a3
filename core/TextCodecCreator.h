#pragma once

#include <QString>

// Names the character-set converter for a DICOM Specific Character Set value.
class TextCodecCreator
{
public:
    static QString converterForCharacterSet(const char* specificCharacterSet);
    static bool isCharsetConverterValid(const QString& converter);
};
