#include "http-server/Headers.h"

#include <QLocale>

#include <algorithm>

namespace Http {

const QString Headers::Accept = QStringLiteral("accept");
const QString Headers::CharsetEncoding = QStringLiteral("accept-charset");
const QString Headers::ContentLength = QStringLiteral("content-length");
const QString Headers::ContentType = QStringLiteral("content-type");
const QString Headers::ContentDisposition = QStringLiteral("content-disposition");
const QString Headers::ContentEncoding = QStringLiteral("content-encoding");
const QString Headers::ContentTransferEncoding = QStringLiteral("content-transfer-encoding");
const QString Headers::ContentRange = QStringLiteral("content-range");
const QString Headers::ContentId = QStringLiteral("content-id");
const QString Headers::Cookie = QStringLiteral("cookie");
const QString Headers::Location = QStringLiteral("location");
const QString Headers::Range = QStringLiteral("range");
const QString Headers::To = QStringLiteral("to");
const QString Headers::From = QStringLiteral("from");
const QString Headers::CarbonCopy = QStringLiteral("cc");
const QString Headers::Subject = QStringLiteral("subject");
const QString Headers::FileId = QStringLiteral("file-id");
const QString Headers::IfModifiedSince = QStringLiteral("if-modified-since");
const QString Headers::IfUnmodifiedSince = QStringLiteral("if-unmodified-since");
const QString Headers::IfMatch = QStringLiteral("if-match");
const QString Headers::IfNoneMatch = QStringLiteral("if-none-match");
const QString Headers::IfRange = QStringLiteral("if-range");
const QString Headers::LastModified = QStringLiteral("last-modified");

void Headers::addHeader(const QString& name, const QString& value)
{
    const QString key = name.toLower();
    // A comma and at most one white-space character after it separate list
    // elements; empty elements are kept.
    int start = 0;
    for (;;) {
        const int comma = value.indexOf(QLatin1Char(','), start);
        if (comma < 0) {
            m_headers.insert(key, value.mid(start));
            return;
        }
        m_headers.insert(key, value.mid(start, comma - start));
        start = comma + 1;
        if (start < value.size() && value.at(start).isSpace())
            ++start;
    }
}

void Headers::addHeader(const QString& name, const QStringList& values)
{
    const QString key = name.toLower();
    for (const QString& value : values)
        m_headers.insert(key, value);
}

void Headers::addHeader(const Headers& other)
{
    // Walking backwards leaves the other set's entries of a name ahead of
    // ours and in their own order.
    const auto& theirs = other.m_headers;
    for (auto it = theirs.constEnd(); it != theirs.constBegin();) {
        --it;
        m_headers.insert(it.key(), it.value());
    }
}

void Headers::setHeader(const QString& name, const QString& value)
{
    auto it = m_headers.find(name);
    if (it != m_headers.end())
        it.value() = value;
    else
        m_headers.insert(name, value);
}

void Headers::addVersionMIME() { setHeader(QStringLiteral("MIME-Version"), QStringLiteral("1.0")); }

QString Headers::getHeaderValue(const QString& name) const { return m_headers.value(name.toLower()); }

QStringList Headers::getHeaderValues(const QString& name) const { return m_headers.values(name.toLower()); }

QString Headers::getFieldValue(const QString& name) const
{
    QStringList entries = getHeaderValues(name);
    std::reverse(entries.begin(), entries.end());
    return entries.join(QStringLiteral(", "));
}

bool Headers::hasValue(const QString& name) const
{
    // Names stored through setHeader keep their capitals, so compare without case.
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
        if (!it.value().isEmpty() && it.key().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList Headers::getAvailableHeaders() const { return m_headers.keys(); }

QByteArray Headers::toByteArray() const
{
    QByteArray text;
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
        text += it.key().toUtf8();
        text += ": ";
        text += it.value().toUtf8();
        text += "\r\n";
    }
    return text;
}

QString httpDate(const QDateTime& time)
{
    static const char* const days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = time.toUTC();
    const QDate date = utc.date();
    return QStringLiteral("%1, %2 %3 %4 %5 GMT")
        .arg(QLatin1String(days[date.dayOfWeek() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(utc.time().toString(QStringLiteral("HH:mm:ss")));
}

QDateTime parseHttpDate(const QString& text)
{
    static const QString imfFixdate = QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'");
    // Without its day name: the parser checks a day name against a date
    // whose century it has guessed.
    static const QString rfc850 = QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'");
    static const QString asctime = QStringLiteral("ddd MMM d HH:mm:ss yyyy");
    const QString simplified = text.simplified();
    const QLocale english = QLocale::c();
    QDateTime time = english.toDateTime(simplified, imfFixdate);
    if (!time.isValid())
        time = english.toDateTime(simplified, asctime);
    if (!time.isValid()) {
        time = english.toDateTime(simplified.section(QLatin1Char(','), 1).trimmed(), rfc850);
        // The parser puts two-digit years in the 1900s; those before 1970
        // are this century's, no more than 50 years ahead.
        if (time.isValid() && time.date().year() < 1970)
            time = time.addYears(100);
    }
    if (time.isValid())
        time.setTimeSpec(Qt::UTC);
    return time;
}

} // namespace Http
