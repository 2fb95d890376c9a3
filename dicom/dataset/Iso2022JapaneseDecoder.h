#pragma once

#include <QString>
#include <QStringList>

// Decodes Japanese text under ISO 2022 code extensions (JIS X 0201 Romaji
// and Katakana, JIS X 0208 and JIS X 0212) for character sets that the
// toolkit's converter cannot set up: Debian's DCMTK converts through the C
// library's iconv, which has no converter for "ISO 2022 IR 87".
class Iso2022JapaneseDecoder
{
public:
    // True when every value of the character set is one of the Japanese ISO
    // 2022 terms (or empty) and a kanji set is among them.
    static bool handles(const QStringList& characterSetValues);

    static QString decode(const char* value, int length, const QStringList& characterSetValues);
};
