#pragma once

#include <QByteArray>
#include <QString>

// Converts attribute text between dataset bytes and Unicode according to
// Specific Character Set (0008,0005), with UTF-8 as the pivot. Stateless:
// every call builds its own converters, so any thread may call at any time.
class DicomTextCodec
{
public:
    // Decodes a NUL-terminated value under `characterSet` (all values of the
    // attribute joined by backslashes). `delimiters` ("=^" for a single
    // Person Name) allow decoding component by component when the value as a
    // whole cannot be converted. Never fails: the last resort is the local
    // 8-bit decoding of the bytes.
    static QString convertTagValueToUnicode(const char* value, const QString& characterSet, const char* delimiters);

    // Encodes text into the character set named by `characterSet`; falls back
    // to Latin-1 when the toolkit cannot convert.
    static QByteArray makeTagValueFromUnicode(const QString& text, const QString& characterSet);
};
