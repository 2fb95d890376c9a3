#pragma once

#include <QByteArray>

class QIODevice;

namespace Email {

// Transfer-encoding writers. They write into the device as they find it:
// nothing is opened or repositioned.
class ContentFormatter
{
public:
    // Base64 in lines of lineLength characters, each followed by CR LF.
    static void writeBase64(QIODevice& device, const QByteArray& data, int lineLength);
    // Only the first `length` bytes of the data are written (all when it is larger).
    static void writeBase64(QIODevice& device, const QByteArray& data, int lineLength, int length);

    // Quoted-printable with soft breaks: no line, with its "=", is longer than lineLength.
    static void writeQuotedPrintable(QIODevice& device, const QByteArray& data, int lineLength);
    static void writeQuotedPrintable(QIODevice& device, const QByteArray& data, int lineLength, int length);
};

} // namespace Email
