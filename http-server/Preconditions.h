#pragma once

#include "http-server/Code.h"

#include <QDateTime>

namespace Http {

class Headers;

// The conditional request fields a resource with a modification time
// answers (RFC 9110, 13.2.2): If-Unmodified-Since first, then, for GET and
// HEAD, If-Modified-Since. `Ok` when the request goes on, else the answer:
// 412 when the resource changed after If-Unmodified-Since, 304 when it has
// not changed since If-Modified-Since. A date that does not parse is
// ignored. Times count in whole seconds, as Last-Modified carries them.
Code preconditionAnswer(const Headers& headers, const QString& method, const QDateTime& lastModified);

} // namespace Http
