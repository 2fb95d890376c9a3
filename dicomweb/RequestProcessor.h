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
// or the body's type (Content-Type). Lists are ordered by q, highest first;
// the first range whose "type/subtype" is allowed wins, else the default.
// There is no wildcard matching: "*/*" only ever leads to the default.
class RequestProcessor
{
public:
    explicit RequestProcessor(const Http::Request& request);

    void setDefaultAcceptType(const QString& type, const QStringList& allowed);
    void setDefaultContentType(const QString& type, const QStringList& allowed);

    // `queryList` (a resource's "accept" query parameter) ranks before the
    // header. An empty header sets ok false and returns the empty type.
    Wado::PayloadType selectAcceptType(const QString& queryList, const QString& acceptHeader, bool& ok) const;
    Wado::PayloadType selectContentType(const QString& contentType, bool& ok) const;

    static Wado::PayloadType selectTypeFromString(const QString& typeText, const QString& defaultType,
                                                  const QStringList& allowed);
    // Twelve characters from A-Z, a-z, 0-9.
    static QString generateBoundary();
    // "multipart/related; type=<type>[; boundary=<boundary>]".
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
