#pragma once

#include "http-server/Headers.h"

#include <QByteArray>
#include <QString>

namespace Http {

// One part of a multipart body, received or sent. A part to send takes its
// content from `data`, or from the file at `filePath` when `data` is empty.
struct Part
{
    Headers headers;
    // The boundary without the leading "--".
    QString boundary;
    QString filePath;
    QByteArray data;
};

} // namespace Http
