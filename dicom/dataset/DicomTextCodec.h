#pragma once

#include <QByteArray>
#include <QString>

class DcmItem;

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

    // Gives an answer built with UTF-8 text the character set it goes out in
    // and names it in Specific Character Set (0008,0005). All-ASCII text
    // needs no name. Otherwise the answer is converted into `asked` (the
    // requester's character set, a single value) when every value can be
    // written in it; when one cannot, or nothing was asked, the answer stays
    // UTF-8 ("ISO_IR 192"), so no character is ever replaced. Returns the
    // character set of the answer, empty for ASCII.
    static QString setAnswerCharacterSet(DcmItem& answer, const QString& asked);

    // The same for a DIMSE answer, which always names its character set: an
    // all-ASCII answer is named `asked` when the toolkit knows that set, else
    // "ISO_IR 192". Returns the character set of the answer.
    static QString setDimseAnswerCharacterSet(DcmItem& answer, const QString& asked);

    // Rewrites every text value of `item` that Specific Character Set
    // governs, nested items included, into UTF-8 and names "ISO_IR 192" in
    // each item that named a set; values are decoded as the archive's index
    // decodes them. An all-ASCII item without a character set is left as it
    // is. DICOM JSON and XML are always UTF-8, whatever a file was stored in.
    static void convertToUtf8(DcmItem& item);

    // The character set a request asks for: its Specific Character Set
    // (0008,0005) as written, empty when it has none.
    static QString askedCharacterSet(DcmItem* request);
};
