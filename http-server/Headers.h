#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMultiMap>
#include <QString>
#include <QStringList>

namespace Http {

// The header set of requests, responses and multipart parts. Names given to
// addHeader are stored lower-cased so that every lookup ignores case; values
// given as one text are split at commas, one entry per list element. Entries
// of one name stand newest first.
class Headers
{
public:
    static const QString Accept;
    static const QString CharsetEncoding;
    static const QString ContentLength;
    static const QString ContentType;
    static const QString ContentDisposition;
    static const QString ContentEncoding;
    static const QString ContentTransferEncoding;
    static const QString ContentRange;
    static const QString ContentId;
    static const QString Cookie;
    static const QString Location;
    static const QString Range;
    static const QString To;
    static const QString From;
    static const QString CarbonCopy;
    static const QString Subject;
    static const QString FileId;
    static const QString IfModifiedSince;
    static const QString IfUnmodifiedSince;
    static const QString IfMatch;
    static const QString IfNoneMatch;
    static const QString IfRange;
    static const QString LastModified;

    Headers() = default;

    void addHeader(const QString& name, const QString& value);
    void addHeader(const QString& name, const QStringList& values);
    void addHeader(const Headers& other);
    // Keeps the name as given; replaces the newest entry of that name.
    void setHeader(const QString& name, const QString& value);
    void addVersionMIME();

    // The newest entry of the name; empty when there is none.
    QString getHeaderValue(const QString& name) const;
    QStringList getHeaderValues(const QString& name) const;
    // The field as it was sent: its list entries joined again, oldest
    // first. For fields whose value holds commas of its own, such as dates.
    QString getFieldValue(const QString& name) const;
    // True when an entry of the name, in any case, has a non-empty value.
    bool hasValue(const QString& name) const;
    QStringList getAvailableHeaders() const;
    bool isEmpty() const { return m_headers.isEmpty(); }

    QByteArray toByteArray() const;

private:
    QMultiMap<QString, QString> m_headers;
};

// A time in the one form HTTP dates take ("Sun, 06 Nov 1994 08:49:37 GMT"),
// in English whatever the locale. Add it as a list of one value: as text it
// would be split at its comma.
QString httpDate(const QDateTime& time);
// A date in any of the three forms HTTP recipients read (IMF-fixdate,
// RFC 850, asctime); invalid when the text is none of them.
QDateTime parseHttpDate(const QString& text);

} // namespace Http
