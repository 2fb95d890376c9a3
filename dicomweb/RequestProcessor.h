#pragma once

#include "dicomweb/PayloadType.h"

#include <QString>
#include <QStringList>
#include <QVector>

namespace Http {
struct Request;
}

// Media-type negotiation for one DICOMweb request. A resource sets its
// default and allowed media types, then asks for the answer's type (Accept)
// or the body's type (Content-Type). Lists are read as HTTP has them: q is 1
// unless given, a range of q 0 is refused, ranges are ordered by q (highest
// first) and the first one that names an allowed type wins; "*/*" names the
// default, "type/*" the default or the first allowed type of that type.
class RequestProcessor
{
public:
    explicit RequestProcessor(const Http::Request& request);

    void setDefaultAcceptType(const QString& type, const QStringList& allowed);
    void setDefaultContentType(const QString& type, const QStringList& allowed);

    // `queryList` (a resource's "accept" query parameter) ranks before the
    // header. No list at all gives the default; lists that name nothing
    // allowed set ok false (the answer is 406).
    Wado::PayloadType selectAcceptType(const QString& queryList, const QString& acceptHeader, bool& ok) const;
    Wado::PayloadType selectContentType(const QString& contentType, bool& ok) const;

    // The request's Accept list as written, every Accept header line read
    // (the header set keeps a list header as one entry per element, newest
    // first).
    static QString acceptHeaderOf(const Http::Request& request);

    static Wado::PayloadType selectTypeFromString(const QString& typeText, const QString& defaultType,
                                                  const QStringList& allowed);
    // Twelve characters from A-Z, a-z, 0-9.
    static QString generateBoundary();
    // "multipart/related; type="<type>"[; boundary=<boundary>]".
    static QString wrapMultipartContentType(const QString& type, const QString& boundary);

    // The ranges of a media-type list in written order; a range that repeats
    // "charset" or "transfer-syntax" is dropped.
    static QVector<Wado::PayloadType> parseTypeString(const QString& text);

protected:
    const Http::Request& request;
    QString defaultAcceptType;
    QString defaultContentType;
    QStringList allowedAcceptTypes;
    QStringList allowedContentTypes;
};
