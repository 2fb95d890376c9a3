/*
 * Scrambles passwords by XOR-ing each UTF-16 unit with the key byte at its position, and converts
 * that text to and from a prefixed base64 form for storage. The key is loaded once and shared by
 * every call.
 */
#include "core/Crypter.h"

#include <QByteArray>
#include <QFile>

namespace {

// The built-in key. Databases written with it must keep reading their
// passwords, so it never changes; an installation can supply its own key.
const char* const defaultKeyBase64 =
    "JkzgVdCg+a5NjtBbgEknHrpiAgl55bnk6pkMuQ6Z2p+KwSHkuUxN5+W8m0e8QjMT7W/1bnagyezyMeuxjiHbaA==";

QByteArray loadKey()
{
    // The variable takes precedence. The file is read only when the variable is unset or empty,
    // and its content is trimmed so a trailing newline is not decoded.
    QByteArray base64 = qgetenv("QUARVINE_SCRAMBLE_KEY");
    const QString keyFile = qEnvironmentVariable("QUARVINE_SCRAMBLE_KEY_FILE");
    if (base64.isEmpty() && !keyFile.isEmpty()) {
        QFile f(keyFile);
        if (f.open(QIODevice::ReadOnly))
            base64 = f.readAll().trimmed();
    }
    QByteArray key = QByteArray::fromBase64(base64);
    // Falls back to the built-in key when nothing was supplied or the supplied text decodes to no
    // bytes.
    if (key.isEmpty())
        key = QByteArray::fromBase64(defaultKeyBase64);
    return key;
}

const QByteArray& alphabet()
{
    // Loaded on the first call only, so later changes to the environment are not seen.
    static const QByteArray key = loadKey();
    return key;
}

// Marks the text-safe stored form: base64 of the scrambled UTF-16 units.
const QString storedPrefix = QStringLiteral("b64:");

} // namespace

int keyIndex(int position)
{
    const int n = alphabet().size();
    // Wraps the position around the key: with a 64-byte key, position 70 uses byte 6.
    return position < n ? position : position % n;
}

namespace Crypter {
QString scramble(const QString& text)
{
    const QByteArray& key = alphabet();
    QString result;
    result.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        // The key byte is widened as unsigned, so only the low 8 bits of a unit change. For
        // example, 'A' (0x41) with byte 0x03 gives 'B' (0x42), and the same XOR again gives 'A'.
        const ushort b = static_cast<unsigned char>(key.at(keyIndex(i)));
        result += QChar(static_cast<ushort>(text.at(i).unicode() ^ b));
    }
    return result;
}
} // namespace Crypter

QString cryptPasswordForSaveInDb(const QString& password)
{
    if (password.isEmpty())
        return QString();
    const QString scrambled = Crypter::scramble(password);
    QByteArray units;
    units.reserve(scrambled.size() * 2);
    for (const QChar c : scrambled) {
        // Two bytes per unit, low byte first: unit 0x0142 becomes bytes 0x42, 0x01.
        units.append(static_cast<char>(c.unicode() & 0xFF));
        units.append(static_cast<char>(c.unicode() >> 8));
    }
    return storedPrefix + QString::fromLatin1(units.toBase64());
}

QString decryptPasswordFromDB(const QString& stored)
{
    // An unprefixed value is the scrambled text itself, so scrambling it again restores the
    // password.
    if (!stored.startsWith(storedPrefix))
        return Crypter::scramble(stored);
    const QByteArray units = QByteArray::fromBase64(stored.mid(storedPrefix.size()).toLatin1());
    QString scrambled;
    scrambled.reserve(units.size() / 2);
    // A trailing odd byte is ignored.
    for (int i = 0; i + 1 < units.size(); i += 2) {
        scrambled += QChar(static_cast<ushort>(static_cast<unsigned char>(units.at(i))
                                               | (static_cast<unsigned char>(units.at(i + 1)) << 8)));
    }
    return Crypter::scramble(scrambled);
}
