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
// ignored, and so is a date whose entity-tag field is present (If-Match
// before If-Unmodified-Since, If-None-Match before If-Modified-Since).
// Times count in whole seconds, as Last-Modified carries them.
Code preconditionAnswer(const Headers& headers, const QString& method, const QDateTime& lastModified);

// The entity-tag fields (RFC 9110, 13.1.1 and 13.1.2) of a request whose
// answer would be the success `code`. No resource here carries an entity
// tag, so If-Match holds only as "*" and If-None-Match fails only as "*".
// `code` when the answer stands, else 412, or 304 for GET and HEAD.
Code entityTagAnswer(const Headers& headers, const QString& method, Code code);

} // namespace Http
