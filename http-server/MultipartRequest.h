#pragma once

#include "http-server/Part.h"

#include <QVector>

namespace Http {

struct Request;

// How the parts hold their data: a copy of their bytes, or a view into the
// request body (no copy, but valid only while that body lives unchanged; the
// bytes are copied if a part's data is ever modified).
enum class PartData { Copied, Referenced };

// Splits a "multipart/related" request body into its parts, in body order.
// Empty when the request is not multipart/related with a boundary; the parts
// complete so far when the body breaks off. Each part carries the boundary.
QVector<Part> parseMultipartRequest(const Request& request, PartData mode = PartData::Copied);

// The headers of one part: its header block, lines ended by LF (a CR before
// it is dropped); blanks are taken out of the values.
Headers parsePartHeaders(const QByteArray& block);

// Where a part's data starts in its content (what lies between two
// delimiters): after the first empty line (CRLF or LF), or at once when the
// content starts with a line end; `headerEnd` is where its header block
// ends. -1 when the content holds no empty line.
int partDataStart(const QByteArray& content, int& headerEnd);

// The boundary parameter of a multipart content type, quoted or bare; empty
// when there is none or the media type is not multipart/related.
QString multipartRelatedBoundary(const QString& contentType);

// The linear white space allowed after a delimiter, before its line ends.
inline bool isPadding(char c) { return c == ' ' || c == '\t'; }

} // namespace Http
