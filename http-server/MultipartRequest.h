#pragma once

#include "http-server/Part.h"

#include <QVector>

namespace Http {

struct Request;

// Splits a "multipart/related" request body into its parts, in body order.
// Empty when the request is not multipart/related with a boundary; the parts
// complete so far when the body breaks off. Each part carries the boundary.
QVector<Part> parseMultipartRequest(const Request& request);

// The boundary parameter of a multipart content type, quoted or bare; empty
// when there is none or the media type is not multipart/related.
QString multipartRelatedBoundary(const QString& contentType);

} // namespace Http
