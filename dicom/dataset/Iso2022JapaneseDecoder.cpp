/*
 * Turns Japanese DICOM text into Unicode by walking the bytes and tracking which set is designated
 * to G0, plus whether half-width katakana sits in G1. handles decides whether decode applies to a
 * character set at all. decode switches state at each escape sequence and gathers consecutive
 * two-byte kanji into a run. Each run goes to Qt's ISO-2022-JP codec wrapped in its own
 * designation, while single bytes are mapped directly as ASCII, JIS X 0201 Romaji or katakana.
 */
#include "dicom/dataset/Iso2022JapaneseDecoder.h"

#include <QTextCodec>

#include <cstring>

namespace {

enum class G0 { Ascii, Romaji, Kanji0208, Kanji0212 };

bool isJapaneseTerm(const QString& term)
{
    // An empty term is accepted, so a set whose first value is blank, followed by ISO 2022 IR 87,
    // still qualifies.
    return term.isEmpty() || term == QLatin1String("ISO 2022 IR 6") || term == QLatin1String("ISO 2022 IR 13")
        || term == QLatin1String("ISO 2022 IR 87") || term == QLatin1String("ISO 2022 IR 159");
}

QString decodeKanjiRun(const QByteArray& run, G0 set)
{
    // ISO-2022-JP-2 covers both JIS X 0208 and JIS X 0212 designations.
    QTextCodec* codec = QTextCodec::codecForName("ISO-2022-JP-2");
    if (!codec)
        codec = QTextCodec::codecForName("ISO-2022-JP");
    if (!codec)
        return QString(run.size() / 2, QChar::ReplacementCharacter);
    const QByteArray designation = set == G0::Kanji0212 ? QByteArray("\x1b$(D") : QByteArray("\x1b$B");
    // The run is wrapped in its designation and a return to ASCII, so the codec decodes it with no
    // state left from earlier text.
    return codec->toUnicode(designation + run + QByteArray("\x1b(B"));
}

} // namespace

bool Iso2022JapaneseDecoder::handles(const QStringList& characterSetValues)
{
    bool kanji = false;
    for (QString term : characterSetValues) {
        term = term.trimmed();
        if (!isJapaneseTerm(term))
            return false;
        if (term == QLatin1String("ISO 2022 IR 87") || term == QLatin1String("ISO 2022 IR 159"))
            kanji = true;
    }
    // An empty list, or one holding only IR 6, IR 13 or empty terms, gives false.
    return kanji;
}

QString Iso2022JapaneseDecoder::decode(const char* value, int length, const QStringList& characterSetValues)
{
    QString out;
    if (!value)
        return out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(value);
    // Katakana is designated to G1 from the start when the first value says so.
    bool katakanaInG1 = !characterSetValues.isEmpty()
        && characterSetValues.first().trimmed() == QLatin1String("ISO 2022 IR 13");
    G0 g0 = G0::Ascii;
    QByteArray run;
    // Every path that changes g0 flushes first, so a run is always decoded under the kanji set it
    // was read in.
    auto flushRun = [&]() {
        if (!run.isEmpty()) {
            out += decodeKanjiRun(run, g0);
            run.clear();
        }
    };

    int i = 0;
    while (i < length) {
        const unsigned char c = bytes[i];
        if (c == 0x1B) {
            flushRun();
            const char* rest = value + i + 1;
            const int left = length - i - 1;
            // Checks the bytes after ESC without reading past length.
            auto matches = [&](const char* seq) {
                const int n = int(std::strlen(seq));
                return left >= n && std::memcmp(rest, seq, size_t(n)) == 0;
            };
            if (matches("(B")) { g0 = G0::Ascii; i += 3; continue; }
            if (matches("(J")) { g0 = G0::Romaji; i += 3; continue; }
            if (matches("$B") || matches("$@")) { g0 = G0::Kanji0208; i += 3; continue; }
            if (matches("$(D")) { g0 = G0::Kanji0212; i += 4; continue; }
            if (matches(")I")) { katakanaInG1 = true; i += 3; continue; }
            // An unrecognised escape is kept as a literal ESC, and the bytes after it are decoded
            // normally.
            out += QChar(0x1B);
            ++i;
            continue;
        }
        if (g0 == G0::Kanji0208 || g0 == G0::Kanji0212) {
            // Control characters end a two-byte run; DICOM resets to ASCII at them.
            if (c >= 0x21 && c <= 0x7E && i + 1 < length) {
                run.append(char(bytes[i]));
                run.append(char(bytes[i + 1]));
                i += 2;
                continue;
            }
            // Three bytes end the run and are then decoded below as single bytes: a lone final
            // lead byte, a control byte, or a byte of 0x7F and up.
            flushRun();
            if (c < 0x21)
                g0 = G0::Ascii;
        }
        // In Romaji, 0x5C and 0x7E differ from ASCII; every other byte below 0x80 maps to the same
        // code point.
        if (c < 0x80) {
            if (g0 == G0::Romaji && c == 0x5C)
                out += QChar(0x00A5); // YEN SIGN
            else if (g0 == G0::Romaji && c == 0x7E)
                out += QChar(0x203E); // OVERLINE
            else
                out += QChar(c);
        } else if (katakanaInG1 && c >= 0xA1 && c <= 0xDF) {
            // Bytes 0xA1..0xDF map onto U+FF61..U+FF9F; for example 0xB1 gives U+FF71.
            out += QChar(0xFF61 + (c - 0xA1)); // half-width katakana
        } else {
            // A high byte outside the katakana range, or any high byte when katakana is not in G1,
            // becomes U+FFFD.
            out += QChar::ReplacementCharacter;
        }
        ++i;
    }
    // A run still open at the end of the value is decoded here.
    flushRun();
    return out;
}
