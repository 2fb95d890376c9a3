#include "dicom/dataset/DicomTextCodec.h"

#include "core/TextCodecCreator.h"
#include "dicom/dataset/Iso2022JapaneseDecoder.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcspchrs.h>
#include <dcmtk/dcmdata/dcstack.h>

#include <QStringList>
#include <QTextCodec>
#include <QVector>

#include <cstring>
#include <functional>

namespace {

const char* const kUtf8 = "ISO_IR 192";

// One ISO 2022 escape sequence: the bytes after ESC, how many bytes make a
// character while the set is designated (0: two from 0x80 on, else one), and
// whether component delimiters count in that set.
struct EscapeSequence
{
    const char* bytes;
    int count;
    int bytesPerCharacter;
    bool delimitersRecognised;
};

const EscapeSequence charsetEscapeSequences[] = {
    {"\x28\x42", 2, 1, true},     // ISO-IR 6, ASCII (G0)
    {"\x2D\x41", 2, 1, true},     // ISO-IR 100, Latin 1
    {"\x2D\x42", 2, 1, true},     // ISO-IR 101, Latin 2
    {"\x2D\x43", 2, 1, true},     // ISO-IR 109, Latin 3
    {"\x2D\x44", 2, 1, true},     // ISO-IR 110, Latin 4
    {"\x2D\x46", 2, 1, true},     // ISO-IR 126, Greek
    {"\x2D\x47", 2, 1, true},     // ISO-IR 127, Arabic
    {"\x2D\x48", 2, 1, true},     // ISO-IR 138, Hebrew
    {"\x2D\x4D", 2, 1, true},     // ISO-IR 148, Latin 5
    {"\x2D\x4C", 2, 1, true},     // ISO-IR 144, Cyrillic
    {"\x2D\x54", 2, 1, true},     // ISO-IR 166, Thai
    {"\x28\x4A", 2, 1, true},     // ISO-IR 14, JIS X 0201 Romaji (G0)
    {"\x29\x49", 2, 1, true},     // ISO-IR 13, JIS X 0201 Katakana (G1)
    {"\x24\x42", 2, 2, false},    // ISO-IR 87, JIS X 0208 (G0)
    {"\x24\x28\x44", 3, 2, false}, // ISO-IR 159, JIS X 0212 (G0)
    {"\x24\x29\x41", 3, 2, true}, // ISO-IR 58, GB 2312 (G1)
    {"\x24\x29\x43", 3, 0, true}, // ISO-IR 149, KS X 1001 (G1)
};
const int kEscapeSequenceCount = int(sizeof(charsetEscapeSequences) / sizeof(charsetEscapeSequences[0]));

// Text whose character set is not named, or could not be decoded under the
// named one. Many modalities send Latin-1 without saying so; reading those
// bytes as UTF-8 would store U+FFFD in their place for good. Valid UTF-8 is
// taken as UTF-8, anything else as ISO_IR 100, which maps every byte.
QString decodeUnnamed(const char* bytes, int length = -1)
{
    if (!bytes)
        return QString();
    if (length < 0)
        length = int(std::strlen(bytes));
    QTextCodec::ConverterState state;
    const QString text = QTextCodec::codecForMib(106)->toUnicode(bytes, length, &state);
    if (state.invalidChars == 0 && state.remainingChars == 0)
        return text;
    return QString::fromLatin1(bytes, length);
}

bool convert(DcmSpecificCharacterSet& converter, const char* bytes, size_t length, const char* delimiters,
             QString& out)
{
    OFString converted;
    if (converter.convertString(bytes, length, converted, delimiters ? delimiters : "").bad())
        return false;
    out = QString::fromUtf8(converted.c_str(), int(converted.length()));
    return true;
}

// Tries the values of a multi-valued character set one by one for a segment
// that the full converter refused. The first value is never tried alone.
QString decodeSegmentByValues(const char* segment, size_t length, const QStringList& values, int equalsCount)
{
    const int n = values.size();
    for (int attempt = 1; attempt <= n - 1; ++attempt) {
        int k;
        if (attempt == 1 && equalsCount >= 1)
            k = equalsCount < n ? equalsCount : 1;
        else
            k = attempt == equalsCount ? 1 : attempt;
        const QString pair = values[k] + QLatin1Char('\\') + values[k];
        DcmSpecificCharacterSet converter;
        QString decoded;
        if (converter.selectCharacterSet(pair.toLatin1().constData(), kUtf8).good()
            && convert(converter, segment, length, "", decoded) && !decoded.isEmpty())
            return decoded;
    }
    return decodeUnnamed(segment, int(length));
}

QString decodeBySegments(const char* value, const QStringList& values, const char* delimiters,
                       DcmSpecificCharacterSet& converter)
{
    const size_t length = std::strlen(value);
    if (length == 0)
        return QStringLiteral("");
    const auto* bytes = reinterpret_cast<const unsigned char*>(value);

    QString out;
    int state = 0;
    int equalsCount = 0;
    size_t start = 0;
    while (start < length) {
        size_t pos = start;
        size_t end = length;
        bool endsAtDelimiter = false;
        bool lastSegment = false;
        bool afterEscape = false;
        while (true) {
            if (pos >= length) {
                end = length;
                break;
            }
            const unsigned char c = bytes[pos];
            if (c == 0x1B && !afterEscape) {
                int match = -1;
                for (int r = 0; r < kEscapeSequenceCount; ++r) {
                    const EscapeSequence& row = charsetEscapeSequences[r];
                    if (length - (pos + 1) >= size_t(row.count)
                        && std::memcmp(bytes + pos + 1, row.bytes, size_t(row.count)) == 0) {
                        match = r;
                        break;
                    }
                }
                if (match < 0) {
                    // Unknown designation: cutting stops, the rest is one segment.
                    end = length;
                    lastSegment = true;
                    break;
                }
                state = match;
                pos += 1 + size_t(charsetEscapeSequences[match].count);
                if (pos >= length) {
                    end = length;
                    break;
                }
                afterEscape = true; // the byte after the sequence is data, looked at under the new state
                continue;
            }
            afterEscape = false;
            const EscapeSequence& row = charsetEscapeSequences[state];
            if (row.delimitersRecognised && c != 0 && std::strchr(delimiters, char(c))) {
                end = pos;
                endsAtDelimiter = true;
                if (c == '=')
                    ++equalsCount;
                break;
            }
            const int step = row.bytesPerCharacter == 0 ? (c >= 0x80 ? 2 : 1) : row.bytesPerCharacter;
            pos += size_t(step);
            if (pos >= length) {
                end = length;
                break;
            }
        }

        if (end > start) {
            const char* segment = value + start;
            const size_t segmentLength = end - start;
            QString decoded;
            if (convert(converter, segment, segmentLength, "", decoded))
                out += decoded;
            else
                out += decodeSegmentByValues(segment, segmentLength, values, equalsCount);
        }
        if (endsAtDelimiter && !lastSegment) {
            out += QChar::fromLatin1(char(bytes[end]));
            start = end + 1;
        } else {
            start = length;
        }
    }
    return out;
}

// Calls `visit` with every text value that Specific Character Set governs,
// nested items included, as its raw bytes; stops when `visit` returns false.
void visitTexts(DcmItem& item, const std::function<bool(DcmElement*, const QByteArray&)>& visit)
{
    DcmStack stack;
    while (item.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (!object->isLeaf())
            continue;
        auto* element = static_cast<DcmElement*>(object);
        if (!element->isAffectedBySpecificCharacterSet())
            continue;
        char* text = nullptr;
        if (element->getString(text).bad() || !text)
            continue;
        if (!visit(element, QByteArray(text, int(element->getLength()))))
            return;
    }
}

bool holdsNonAsciiText(DcmItem& item)
{
    bool found = false;
    visitTexts(item, [&found](DcmElement*, const QByteArray& bytes) {
        for (const char c : bytes) {
            if (static_cast<unsigned char>(c) >= 0x80)
                found = true;
        }
        return !found;
    });
    return found;
}

// The toolkit cannot encode into ISO 2022 code extensions; the sets with
// them that names are asked in are written here. Japanese
// (ISO 2022 IR 87 over the default repertoire) goes through the
// ISO-2022-JP codec: ASCII is the default repertoire, kanji switch with
// ESC $ B, and the default is invoked again before every delimiter and at
// the end of each value, as DICOM requires.
bool isJapaneseKanjiSet(const QString& characterSet)
{
    const QStringList values = characterSet.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (!values.contains(QLatin1String("ISO 2022 IR 87")))
        return false;
    for (const QString& value : values) {
        const QString v = value.trimmed();
        if (!v.isEmpty() && v != QLatin1String("ISO 2022 IR 6") && v != QLatin1String("ISO 2022 IR 87"))
            return false;
    }
    return true;
}

// False when a character has no place in JIS X 0208 or ASCII.
bool encodeJapanese(const QString& text, QByteArray& encoded)
{
    QTextCodec* codec = QTextCodec::codecForName("ISO-2022-JP");
    if (!codec)
        return false;
    encoded.clear();
    const QStringList values = text.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0)
            encoded += '\\';
        QByteArray value = codec->fromUnicode(values.at(i));
        const int lastEscape = value.lastIndexOf('\x1b');
        if (lastEscape >= 0 && value.mid(lastEscape, 3) != QByteArray("\x1b(B"))
            value += QByteArray("\x1b(B");
        if (codec->toUnicode(value) != values.at(i))
            return false;
        encoded += value;
    }
    return true;
}

// The values of a Specific Character Set without padding; the empty first
// value is the default repertoire.
QStringList characterSetValues(const QString& characterSet)
{
    QStringList values = characterSet.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    for (QString& value : values)
        value = value.trimmed();
    return values;
}

// Half-width katakana (JIS X 0201, G1) over JIS X 0201 Romaji, with JIS X 0208
// kanji through ESC $ B. Romaji is the default repertoire here: a kanji run
// ends with ESC ( J, so each delimiter and each value end is in Romaji.
bool isJapaneseKatakanaSet(const QString& characterSet)
{
    return characterSetValues(characterSet)
           == QStringList{QStringLiteral("ISO 2022 IR 13"), QStringLiteral("ISO 2022 IR 87")};
}

// Korean: ASCII, and KS X 1001 designated to G1 with ESC $ ) C.
bool isKoreanSet(const QString& characterSet)
{
    const QStringList values = characterSetValues(characterSet);
    return values.size() == 2 && (values[0].isEmpty() || values[0] == QLatin1String("ISO 2022 IR 6"))
           && values[1] == QLatin1String("ISO 2022 IR 149");
}

// The two JIS X 0208 bytes of one character, false when it has none.
bool jisX0208Bytes(QTextCodec* codec, QChar c, QByteArray& bytes)
{
    const QByteArray encoded = codec->fromUnicode(QString(c));
    if (encoded.size() < 5 || !encoded.startsWith("\x1b$B"))
        return false;
    bytes = encoded.mid(3, 2);
    return codec->toUnicode(QByteArray("\x1b$B") + bytes + QByteArray("\x1b(B")) == QString(c);
}

bool encodeJapaneseKatakana(const QString& text, QByteArray& encoded)
{
    QTextCodec* codec = QTextCodec::codecForName("ISO-2022-JP");
    if (!codec)
        return false;
    encoded.clear();
    bool kanji = false;
    const auto toRomaji = [&] {
        if (kanji)
            encoded += "\x1b(J";
        kanji = false;
    };
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < 0x80) {
            toRomaji();
            encoded += char(code);
        } else if (code >= 0xFF61 && code <= 0xFF9F) {
            toRomaji();
            encoded += char(0xA1 + (code - 0xFF61));
        } else {
            QByteArray bytes;
            if (!jisX0208Bytes(codec, c, bytes))
                return false;
            if (!kanji)
                encoded += "\x1b$B";
            kanji = true;
            encoded += bytes;
        }
    }
    toRomaji();
    return true;
}

// Hangul and hanja in EUC-KR form (both bytes from 0xA1 on), the G1
// designation written again after every delimiter, as readers that decode
// component by component expect.
bool encodeKorean(const QString& text, QByteArray& encoded)
{
    QTextCodec* codec = QTextCodec::codecForName("EUC-KR");
    if (!codec)
        return false;
    encoded.clear();
    bool designated = false;
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code < 0x80) {
            if (c == QLatin1Char('^') || c == QLatin1Char('=') || c == QLatin1Char('\\'))
                designated = false;
            encoded += char(code);
            continue;
        }
        const QByteArray bytes = codec->fromUnicode(QString(c));
        if (bytes.size() != 2 || uchar(bytes[0]) < 0xA1 || uchar(bytes[1]) < 0xA1
            || codec->toUnicode(bytes) != QString(c))
            return false;
        if (!designated)
            encoded += "\x1b$)C";
        designated = true;
        encoded += bytes;
    }
    return true;
}

// The encoder for a character set with code extensions that the toolkit
// cannot write, null for any other set.
using CodeExtensionEncoder = bool (*)(const QString&, QByteArray&);
CodeExtensionEncoder codeExtensionEncoder(const QString& characterSet)
{
    if (isJapaneseKanjiSet(characterSet))
        return encodeJapanese;
    if (isJapaneseKatakanaSet(characterSet))
        return encodeJapaneseKatakana;
    if (isKoreanSet(characterSet))
        return encodeKorean;
    return nullptr;
}

// The plain defined term ("ISO_IR 100") of a single-byte set asked in its
// ISO 2022 form ("ISO 2022 IR 100", or "ISO 2022 IR 6\\ISO 2022 IR 100");
// empty for any other set.
QByteArray plainFormOf(const QString& characterSet)
{
    static const char* const singleByte[] = {"100", "101", "109", "110", "144", "127", "126", "138", "148", "166", "203"};
    QStringList terms = characterSet.split(QLatin1Char('\\'));
    for (QString& term : terms)
        term = term.trimmed();
    if (terms.size() == 2 && (terms.first() == QLatin1String("ISO 2022 IR 6") || terms.first().isEmpty()))
        terms.removeFirst();
    if (terms.size() != 1 || !terms.first().startsWith(QLatin1String("ISO 2022 IR ")))
        return QByteArray();
    const QString number = terms.first().mid(12);
    for (const char* known : singleByte) {
        if (number == QLatin1String(known))
            return QByteArrayLiteral("ISO_IR ") + known;
    }
    return QByteArray();
}

// Re-encodes every text of an all-UTF-8 item with `encode`; leaves the item
// untouched and returns false when one value cannot be written.
bool convertWithCodeExtensions(DcmItem& item, CodeExtensionEncoder encode)
{
    QVector<QPair<DcmElement*, QByteArray>> converted;
    bool encodable = true;
    visitTexts(item, [&](DcmElement* element, const QByteArray& utf8) {
        QByteArray encoded;
        encodable = encode(QString::fromUtf8(utf8), encoded);
        if (encodable && encoded != utf8)
            converted.append(qMakePair(element, encoded));
        return encodable;
    });
    if (!encodable)
        return false;
    for (const auto& value : converted) {
        if (value.first->putString(value.second.constData(), Uint32(value.second.size())).bad())
            return false;
    }
    return true;
}

// An item's own Specific Character Set, else the one it inherits.
QString characterSetOf(DcmItem& item, const QString& inherited)
{
    OFString named;
    if (item.findAndGetOFStringArray(DCM_SpecificCharacterSet, named, OFFalse).good())
        return QString::fromLatin1(named.c_str()).trimmed();
    return inherited;
}

// True when a value needs decoding: high bytes, or an escape sequence.
bool needsDecoding(const char* text, Uint32 length)
{
    for (Uint32 k = 0; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        if (c >= 0x80 || c == 0x1B)
            return true;
    }
    return false;
}

bool convertItemToUtf8(DcmItem& item, const QString& inherited)
{
    const QString characterSet = characterSetOf(item, inherited);
    bool changed = false;
    for (unsigned long k = 0; k < item.card(); ++k) {
        DcmElement* element = item.getElement(k);
        if (element->ident() == EVR_SQ) {
            auto* sequence = static_cast<DcmSequenceOfItems*>(element);
            for (unsigned long i = 0; i < sequence->card(); ++i)
                changed = convertItemToUtf8(*sequence->getItem(i), characterSet) || changed;
            continue;
        }
        if (!element->isAffectedBySpecificCharacterSet())
            continue;
        char* text = nullptr;
        if (element->getString(text).bad() || !text || !needsDecoding(text, element->getLength()))
            continue;
        // As the index reads them: a single Person Name component by
        // component, anything else whole.
        const char* delimiters = element->getVM() <= 1 && element->ident() == EVR_PN ? "=^" : "";
        const QByteArray utf8 =
            DicomTextCodec::convertTagValueToUnicode(text, characterSet, delimiters).toUtf8();
        if (element->putString(utf8.constData(), Uint32(utf8.size())).good())
            changed = true;
    }
    if (item.tagExists(DCM_SpecificCharacterSet, OFFalse))
        item.putAndInsertString(DCM_SpecificCharacterSet, kUtf8);
    return changed;
}

} // namespace

void DicomTextCodec::convertToUtf8(DcmItem& item)
{
    if (convertItemToUtf8(item, QString()) && !item.tagExists(DCM_SpecificCharacterSet, OFFalse))
        item.putAndInsertString(DCM_SpecificCharacterSet, kUtf8);
}

QString DicomTextCodec::convertTagValueToUnicode(const char* value, const QString& characterSet,
                                                 const char* delimiters)
{
    if (!TextCodecCreator::isCharsetConverterValid(characterSet) || !value)
        return decodeUnnamed(value);

    DcmSpecificCharacterSet converter;
    if (converter.selectCharacterSet(characterSet.toLatin1().constData(), kUtf8).bad()) {
        const QStringList values = characterSet.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
        // A single "ISO 2022 IR nnn" value is valid DICOM, but the toolkit
        // takes code extensions only from several values: repeat the value.
        if (values.size() == 1 && characterSet.startsWith(QLatin1String("ISO 2022"))
            && converter.selectCharacterSet((characterSet + QLatin1Char('\\') + characterSet).toLatin1().constData(),
                                            kUtf8).good()) {
            QString decoded;
            if (convert(converter, value, std::strlen(value), delimiters, decoded))
                return decoded;
        }
        if (Iso2022JapaneseDecoder::handles(values))
            return Iso2022JapaneseDecoder::decode(value, int(std::strlen(value)), values);
        return decodeUnnamed(value);
    }

    QString decoded;
    if (convert(converter, value, std::strlen(value), delimiters, decoded))
        return decoded;
    if (!delimiters || !*delimiters)
        return decodeUnnamed(value);

    const QStringList values = characterSet.split(QLatin1Char('\\'), Qt::KeepEmptyParts);
    if (values.size() < 2)
        return decodeUnnamed(value);
    return decodeBySegments(value, values, delimiters, converter);
}

QByteArray DicomTextCodec::makeTagValueFromUnicode(const QString& text, const QString& characterSet)
{
    if (!TextCodecCreator::isCharsetConverterValid(characterSet))
        return text.toUtf8();
    DcmSpecificCharacterSet converter;
    if (converter.selectCharacterSet(kUtf8, characterSet.toLatin1().constData()).bad())
        return text.toLatin1();
    const QByteArray utf8 = text.toUtf8();
    OFString converted;
    if (converter.convertString(utf8.constData(), size_t(utf8.size()), converted, "").bad())
        return text.toLatin1();
    return QByteArray(converted.c_str()); // up to the first NUL
}

QString DicomTextCodec::setAnswerCharacterSet(DcmItem& answer, const QString& asked)
{
    if (!holdsNonAsciiText(answer))
        return QString();
    const QString wanted = asked.trimmed();
    if (!wanted.isEmpty() && wanted != QLatin1String(kUtf8)) {
        // Converted on a copy: a value the set cannot hold fails the whole
        // conversion, and the answer must not keep a half-converted state.
        DcmItem converted(answer);
        if (converted.convertCharacterSet(kUtf8, wanted.toLatin1().constData()).good()) {
            answer = converted;
            answer.putAndInsertString(DCM_SpecificCharacterSet, wanted.toLatin1().constData());
            return wanted;
        }
        // A single-byte set in its ISO 2022 form (alone, or after ASCII) is
        // written as its plain form: G1 holds it from the start, so no escape
        // is needed. The toolkit converts into the plain form only.
        const QByteArray plain = plainFormOf(wanted);
        DcmItem single(answer);
        if (!plain.isEmpty() && single.convertCharacterSet(kUtf8, plain.constData()).good()) {
            answer = single;
            answer.putAndInsertString(DCM_SpecificCharacterSet, wanted.toLatin1().constData());
            return wanted;
        }
        const CodeExtensionEncoder encode = codeExtensionEncoder(wanted);
        DcmItem extended(answer);
        if (encode && convertWithCodeExtensions(extended, encode)) {
            answer = extended;
            answer.putAndInsertString(DCM_SpecificCharacterSet, wanted.toLatin1().constData());
            return wanted;
        }
    }
    answer.putAndInsertString(DCM_SpecificCharacterSet, kUtf8);
    return QString::fromLatin1(kUtf8);
}

QString DicomTextCodec::setDimseAnswerCharacterSet(DcmItem& answer, const QString& asked)
{
    const QString set = setAnswerCharacterSet(answer, asked);
    if (!set.isEmpty())
        return set;
    // Every character set holds ASCII; only one the toolkit does not know is
    // not named back.
    const QString wanted = asked.trimmed();
    DcmSpecificCharacterSet converter;
    const QString named = !wanted.isEmpty()
                                  && converter.selectCharacterSet(wanted.toLatin1().constData(), kUtf8).good()
                              ? wanted
                              : QString::fromLatin1(kUtf8);
    answer.putAndInsertString(DCM_SpecificCharacterSet, named.toLatin1().constData());
    return named;
}

QString DicomTextCodec::askedCharacterSet(DcmItem* request)
{
    OFString asked;
    if (!request || request->findAndGetOFStringArray(DCM_SpecificCharacterSet, asked, OFFalse).bad())
        return QString();
    return QString::fromLatin1(asked.c_str());
}
