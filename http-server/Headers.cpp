/*
 * Keeps a request's or response's header fields in a multimap and converts HTTP dates both ways.
 * The addHeader overloads fill the map and the getters read it back; QMultiMap puts a new entry of
 * a key ahead of the older ones, so getFieldValue reverses the list to restore the order the
 * entries were added in. httpDate writes the fixed English form itself. parseHttpDate recognises
 * one of three forms by word count and punctuation, then passes the fields to utcOf, which gives
 * an invalid QDateTime if any field failed to parse.
 */
#include "http-server/Headers.h"

#include <QTime>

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
        // Keys are copied as the other set stores them and are not lower-cased again.
        --it;
        m_headers.insert(it.key(), it.value());
    }
}

void Headers::setHeader(const QString& name, const QString& value)
{
    // The lookup matches case exactly, so "Content-Type" does not find an entry that addHeader
    // stored as "content-type"; a second entry is added instead.
    auto it = m_headers.find(name);
    if (it != m_headers.end())
        it.value() = value;
    else
        m_headers.insert(name, value);
}

void Headers::addVersionMIME() { setHeader(QStringLiteral("MIME-Version"), QStringLiteral("1.0")); }

// Both lookups lower-case the name, so they do not see entries that setHeader stored with
// capitals, such as "MIME-Version".
QString Headers::getHeaderValue(const QString& name) const { return m_headers.value(name.toLower()); }

QStringList Headers::getHeaderValues(const QString& name) const { return m_headers.values(name.toLower()); }

QString Headers::getFieldValue(const QString& name) const
{
    // Values come back newest first. For "a, b", stored as "b" then "a", reversing gives "a, b"
    // again. A value sent as "a,b" comes back as "a, b".
    QStringList entries = getHeaderValues(name);
    std::reverse(entries.begin(), entries.end());
    return entries.join(QStringLiteral(", "));
}

bool Headers::hasValue(const QString& name) const
{
    // Names stored through setHeader keep their capitals, so compare without case.
    for (auto it = m_headers.constBegin(); it != m_headers.constEnd(); ++it) {
        // A name whose entries are all empty counts as absent.
        if (!it.value().isEmpty() && it.key().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QStringList Headers::getAvailableHeaders() const { return m_headers.keys(); }

QByteArray Headers::toByteArray() const
{
    // Writes one line per entry, not per field. Lines follow the map's key order, so they are
    // grouped and sorted by name, not kept in the order they were added.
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
    // dayOfWeek and month both start at 1, hence the -1 when indexing. The year is zero-padded to
    // four digits and the time is always shown in UTC.
    return QStringLiteral("%1, %2 %3 %4 %5 GMT")
        .arg(QLatin1String(days[date.dayOfWeek() - 1]))
        .arg(date.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(utc.time().toString(QStringLiteral("HH:mm:ss")));
}

namespace {
const char* const monthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const dayNames[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// 1 to 12; 0 when the word names no month.
int monthOf(const QByteArray& word)
{
    for (int i = 0; i < 12; ++i) {
        // qstricmp compares whole words without case, so "nov" matches but "November" does not.
        if (qstricmp(word.constData(), monthNames[i]) == 0)
            return i + 1;
    }
    return 0;
}

bool isDayName(const QByteArray& word)
{
    return std::any_of(std::begin(dayNames), std::end(dayNames),
                       [&word](const char* day) { return qstricmp(word.constData(), day) == 0; });
}

// Digits only, `least` to `most` of them; -1 otherwise.
int numberOf(const QByteArray& word, int least, int most)
{
    // Because the widest call allows four digits, the value cannot overflow an int.
    if (word.size() < least || word.size() > most)
        return -1;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "HH:MM:SS"; invalid otherwise.
QTime timeOf(const QByteArray& word)
{
    const QList<QByteArray> parts = word.split(':');
    if (parts.size() != 3)
        return QTime();
    const int hours = numberOf(parts[0], 2, 2);
    const int minutes = numberOf(parts[1], 2, 2);
    const int seconds = numberOf(parts[2], 2, 2);
    // QTime::isValid also rejects out-of-range parts, such as an hour of 24 or a minute of 60.
    if (hours < 0 || minutes < 0 || seconds < 0 || !QTime::isValid(hours, minutes, seconds))
        return QTime();
    return QTime(hours, minutes, seconds);
}

QDateTime utcOf(int year, int month, int day, const QTime& time)
{
    // Any failed part arrives here as -1, 0 or an invalid QTime. QDate::isValid then catches days
    // that do not exist in that month, such as day 0 or day 31 in a 30-day month.
    if (year < 0 || month == 0 || day < 0 || !time.isValid() || !QDate::isValid(year, month, day))
        return QDateTime();
    return QDateTime(QDate(year, month, day), time, Qt::UTC);
}
} // namespace

// Read by hand in UTC: Qt's own date parser goes through local time, which
// reads the time zone file and takes a process-wide lock on every call, and
// every request for a file asks for its conditions.
QDateTime parseHttpDate(const QString& text)
{
    if (text.isEmpty())
        return QDateTime();
    // simplified() trims the text and collapses runs of white space, so asctime's padded day "Nov
    // 6" splits into single words. Text made only of spaces becomes one empty word, matches none
    // of the forms, and ends as invalid.
    const QList<QByteArray> words = text.simplified().toLatin1().split(' ');
    const QByteArray& first = words.first();
    // IMF-fixdate: "Sun, 06 Nov 1994 08:49:37 GMT".
    if (words.size() == 6 && first.size() == 4 && first.endsWith(',') && isDayName(first.left(3))) {
        if (words[5] != "GMT")
            return QDateTime();
        // The fields are taken as day, month, year, time and zone, in word order.
        return utcOf(numberOf(words[3], 4, 4), monthOf(words[2]), numberOf(words[1], 1, 2), timeOf(words[4]));
    }
    // RFC 850: "Sunday, 06-Nov-94 08:49:37 GMT"; the day name is not read.
    if (words.size() == 4 && first.endsWith(',')) {
        // The date word has the form day-month-year, so date[0] is the day and date[2] is the
        // two-digit year.
        const QList<QByteArray> date = words[1].split('-');
        if (words[3] != "GMT" || date.size() != 3)
            return QDateTime();
        int year = numberOf(date[2], 2, 2);
        // Two-digit years up to 69 are this century's, no more than 50
        // years ahead.
        if (year >= 0)
            year += year < 70 ? 2000 : 1900;
        return utcOf(year, monthOf(date[1]), numberOf(date[0], 1, 2), timeOf(words[2]));
    }
    // asctime: "Sun Nov  6 08:49:37 1994".
    if (words.size() == 5 && isDayName(first))
        return utcOf(numberOf(words[4], 4, 4), monthOf(words[1]), numberOf(words[2], 1, 2), timeOf(words[3]));
    return QDateTime();
}

} // namespace Http
