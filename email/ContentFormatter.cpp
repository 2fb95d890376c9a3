/*
 * Encodes data as base64 or quoted-printable and writes it into a device, folding the output into
 * lines. The shorter overloads pass a length one past the data size, so all of the data is
 * written.
 */
#include "email/ContentFormatter.h"

#include "email/QuotedPrintable.h"

#include <QIODevice>

namespace Email {

void ContentFormatter::writeBase64(QIODevice& device, const QByteArray& data, int lineLength)
{
    writeBase64(device, data, lineLength, data.size() + 1);
}

void ContentFormatter::writeBase64(QIODevice& device, const QByteArray& data, int lineLength, int length)
{
    // A negative length writes nothing. Ten bytes give 16 base64 characters, which a lineLength of
    // 8 splits into two lines.
    const QByteArray encoded = data.left(qMax(0, length)).toBase64();
    // A lineLength below 1 becomes one character per line, so the loop always advances.
    const int step = qMax(1, lineLength);
    for (int i = 0; i < encoded.size(); i += step) {
        device.write(encoded.mid(i, step));
        device.write("\r\n");
    }
}

void ContentFormatter::writeQuotedPrintable(QIODevice& device, const QByteArray& data, int lineLength)
{
    writeQuotedPrintable(device, data, lineLength, data.size() + 1);
}

void ContentFormatter::writeQuotedPrintable(QIODevice& device, const QByteArray& data, int lineLength,
                                            int length)
{
    // fromLatin1 maps each byte to one character, so the encoder sees the raw bytes.
    const QString escaped = QuotedPrintable::encode(QString::fromLatin1(data.left(qMax(0, length))));
    const int limit = qMax(3, lineLength);
    QByteArray line;
    int i = 0;
    while (i < escaped.size()) {
        const bool escape = escaped.at(i) == QLatin1Char('=');
        // An escape must not be split by a soft break: it moves to the next line.
        if (escape && line.size() >= limit - 3) {
            device.write(line);
            device.write("=\r\n");
            line.clear();
        }
        const int width = escape ? 3 : 1;
        line += escaped.mid(i, width).toLatin1();
        i += width;
        // A break at limit - 1 characters plus the "=" keeps each line at the limit; no break
        // follows the last character.
        if (line.size() >= limit - 1 && i < escaped.size()) {
            device.write(line);
            device.write("=\r\n");
            line.clear();
        }
    }
    // The last line ends without CR LF.
    device.write(line);
}

} // namespace Email
