// Header sets, status texts, ranges, route patterns, content negotiation,
// the client address and JSON request bodies: the framework's pure logic.
#include "http-server/Code.h"
#include "http-server/Headers.h"
#include "http-server/Range.h"
#include "http-server/Request.h"
#include "http-server/ResponseData.h"
#include "http-server/RouteMatch.h"
#include "http-server/StaticResourcesMiddleware.h"

#include <QThread>

#include <ctime>

#include <gtest/gtest.h>

using namespace Http;

// Accept is a list header, so one addHeader call stores each comma-separated entry separately.
// getHeaderValues returns them newest first, and getHeaderValue returns the first of that list,
// which is the entry written last. Both lookups match the name regardless of case.
TEST(HttpHeaders, ListValuesSplitIntoEntriesAndLookupsIgnoreCase)
{
    Headers headers;
    headers.addHeader(QStringLiteral("Accept"), QStringLiteral("application/json, text/plain"));
    EXPECT_EQ(headers.getHeaderValue(QStringLiteral("ACCEPT")), QStringLiteral("text/plain"));
    EXPECT_EQ(headers.getHeaderValues(QStringLiteral("accept")),
              (QStringList{QStringLiteral("text/plain"), QStringLiteral("application/json")}));

    // An empty entry between two commas is kept as a null string in its place, so "a,,b" yields
    // three values and not two.
    Headers empties;
    empties.addHeader(QStringLiteral("x"), QStringLiteral("a,,b"));
    EXPECT_EQ(empties.getHeaderValues(QStringLiteral("x")),
              (QStringList{QStringLiteral("b"), QString(), QStringLiteral("a")}));
    // A header that was never added reads as a null QString rather than failing.
    EXPECT_EQ(empties.getHeaderValue(QStringLiteral("missing")), QString());
}

// setHeader with a name that differs from the stored one only in case does not overwrite it; it
// adds a second entry. The older value is still the one getHeaderValue returns, and hasValue still
// finds the name in any case.
TEST(HttpHeaders, SetHeaderKeepsCapitalsAndSerialisesInNameOrder)
{
    Headers headers;
    headers.addHeader(QStringLiteral("content-type"), QStringLiteral("text/plain"));
    headers.setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html"));
    EXPECT_EQ(headers.getHeaderValue(QStringLiteral("Content-Type")), QStringLiteral("text/plain"));
    EXPECT_EQ(headers.getAvailableHeaders().size(), 2);
    EXPECT_TRUE(headers.hasValue(QStringLiteral("CONTENT-TYPE")));

    // Serialisation sorts entries by name. Within one name the entries come newest first, so POST,
    // added after GET, is written first.
    Headers ordered;
    ordered.addHeader(QStringLiteral("content-type"), QStringLiteral("text/plain"));
    ordered.addHeader(QStringLiteral("allow"), QStringLiteral("GET"));
    ordered.addHeader(QStringLiteral("allow"), QStringLiteral("POST"));
    EXPECT_EQ(ordered.toByteArray(), QByteArray("allow: POST\r\nallow: GET\r\ncontent-type: text/plain\r\n"));

    // Merging another Headers puts its values ahead of the ones already present, in that set's own
    // newest-first order.
    Headers merged;
    merged.addHeader(QStringLiteral("allow"), QStringLiteral("PUT"));
    merged.addHeader(ordered);
    EXPECT_EQ(merged.getHeaderValues(QStringLiteral("allow")),
              (QStringList{QStringLiteral("POST"), QStringLiteral("GET"), QStringLiteral("PUT")}));
}

// A code with no known text gives just its number. getCodeClass puts codes outside 100 to 599 in
// class 1, as with 99 and 600.
TEST(HttpCodes, TextsAndClasses)
{
    EXPECT_EQ(getCodeText(NotFound), QStringLiteral("404 Not Found"));
    EXPECT_EQ(getCodeText(RangeNotSatisfiable), QStringLiteral("416 Range Not Satisfiable"));
    EXPECT_EQ(getCodeText(Code(418)), QStringLiteral("418"));
    EXPECT_EQ(getCodeClass(99), 1);
    EXPECT_EQ(getCodeClass(404), 4);
    EXPECT_EQ(getCodeClass(600), 1);
}

TEST(HttpRange, ParsesTheHeaderValue)
{
    // Each row gives what Range reports for one raw header value. left and right hold the offsets
    // as written, before any size is known.
    struct Case
    {
        const char* value;
        bool requested, valid, bytes, leftOpen, rightOpen;
        qint64 left, right;
    };
    // An empty value counts as valid but not requested. A unit other than bytes parses with
    // isBytes false. Reversed bounds, non-numeric text, several ranges and an offset too large for
    // qint64 all leave the range invalid.
    const Case cases[] = {
        {"", false, true, false, false, false, 0, 0},
        {"bytes=0-99", true, true, true, false, false, 0, 99},
        {"items=10-", true, true, false, false, true, 10, 0},
        {"bytes=-500", true, true, true, true, false, 0, 500},
        {"bytes=5-3", true, false, true, false, false, 5, 3},
        {"bytes=abc", true, false, false, false, false, 0, 0},
        {"bytes=0-1,5-6", true, false, false, false, false, 0, 0},
        // Offsets past 2 GiB and 4 GiB: archives are that large.
        {"bytes=3000000000-5000000000", true, true, true, false, false, 3000000000LL, 5000000000LL},
        {"bytes=99999999999999999999-", true, false, true, false, true, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const Range range{QString::fromLatin1(c.value)};
        EXPECT_EQ(range.isRequested(), c.requested);
        EXPECT_EQ(range.isValid(), c.valid);
        // The remaining getters are only checked on valid ranges, so the expected values in rows
        // for invalid ranges go unused.
        if (!c.valid)
            continue;
        EXPECT_EQ(range.isBytes(), c.bytes);
        EXPECT_EQ(range.isLeftOpen(), c.leftOpen);
        EXPECT_EQ(range.isRightOpen(), c.rightOpen);
        EXPECT_EQ(range.getLeft(), c.left);
        EXPECT_EQ(range.getRight(), c.right);
    }
}

// resolve turns the parsed range into inclusive first and last offsets for a resource of the given
// size. It returns false when no byte can be served, and then the outputs are not checked.
TEST(HttpRange, ResolvesAgainstTheResourceSize)
{
    struct Case
    {
        const char* value;
        qint64 size;
        bool satisfiable;
        qint64 first, last;
    };
    // 5 GiB, so offsets past 32 bits have to survive resolve.
    const qint64 big = 5LL * 1024 * 1024 * 1024;
    // Traced with size 1000: "-5000" asks for more than exists and is clamped to 0..999. "-0" asks
    // for nothing, and "990-2000" is clamped to 999. "1000-1001" starts at the size itself and is
    // unsatisfiable, as is any range on an empty resource.
    const Case cases[] = {
        {"bytes=0-99", 1000, true, 0, 99},
        {"bytes=990-", 1000, true, 990, 999},
        {"bytes=-100", 1000, true, 900, 999}, // the last 100 bytes
        {"bytes=-5000", 1000, true, 0, 999},
        {"bytes=-0", 1000, false, 0, 0},
        {"bytes=990-2000", 1000, true, 990, 999},
        {"bytes=1000-1001", 1000, false, 0, 0},
        {"bytes=0-0", 0, false, 0, 0},
        {"bytes=-10", 0, false, 0, 0},
        {"bytes=4294967296-", big, true, 4294967296LL, big - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Both outputs start at -1 so that a row that does not set them cannot pass by leaving a
        // zero behind.
        qint64 first = -1;
        qint64 last = -1;
        ASSERT_EQ(Range(QString::fromLatin1(c.value)).resolve(c.size, first, last), c.satisfiable);
        if (c.satisfiable) {
            EXPECT_EQ(first, c.first);
            EXPECT_EQ(last, c.last);
        }
    }
}

// What a request's Range header yields for a byte-range resource: one
// readable range, or nothing (the whole resource) for what cannot be read.
TEST(HttpRange, RequestedByteRangeIgnoresWhatCannotBeRead)
{
    // requestedByteRange always returns a valid Range. It is marked requested only when there is
    // exactly one Range header holding one well-formed byte range. Anything else is dropped, so
    // the whole resource is served instead of an error being raised.
    struct Case
    {
        QStringList values;
        bool requested;
        bool valid;
    };
    // Surrounding spaces are trimmed. The unit must be the lowercase word "bytes", so "Bytes" and
    // "items" are dropped. Two separate Range lines are dropped just as a single comma list is.
    const Case cases[] = {
        {{}, false, true},
        {{QStringLiteral("bytes=0-99")}, true, true},
        {{QStringLiteral("bytes=500-")}, true, true},
        {{QStringLiteral("bytes=-300")}, true, true},
        {{QStringLiteral(" bytes=0-1 ")}, true, true},
        // Readable but unsatisfiable in form: ignored as well.
        {{QStringLiteral("bytes=9-3")}, false, true},
        {{QStringLiteral("bytes=99999999999999999999-")}, false, true},
        {{QStringLiteral("bytes=0-1,5-6")}, false, true},
        {{QStringLiteral("bytes=0-1"), QStringLiteral("bytes=5-6")}, false, true},
        {{QStringLiteral("items=0-9")}, false, true},
        {{QStringLiteral("Bytes=0-9")}, false, true},
        {{QStringLiteral("bytes=abc-10")}, false, true},
        {{QStringLiteral("bytes=-")}, false, true},
        {{QStringLiteral("bytes=0-9x")}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.join(QLatin1Char('|')).toStdString());
        Headers headers;
        for (const QString& value : c.values)
            headers.addHeader(Headers::Range, value);
        const Range range = requestedByteRange(headers);
        EXPECT_EQ(range.isRequested(), c.requested);
        EXPECT_EQ(range.isValid(), c.valid);
    }
}

// HTTP dates are in English and in GMT, whatever the time's own zone.
TEST(HttpDates, OneFormWhateverTheZone)
{
    // httpDate shifts the time to GMT before formatting. 01:02:03 at +02:00 on 1 January 2026
    // becomes 23:02:03 on the previous day, a Wednesday in 2025.
    EXPECT_EQ(httpDate(QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC)),
              QStringLiteral("Sun, 06 Nov 1994 08:49:37 GMT"));
    EXPECT_EQ(httpDate(QDateTime(QDate(2026, 1, 1), QTime(1, 2, 3), Qt::OffsetFromUTC, 2 * 3600)),
              QStringLiteral("Wed, 31 Dec 2025 23:02:03 GMT"));
}

// The three forms recipients read, in UTC whatever the process's zone: in
// Berlin 02:30 on 29 March 2026 does not exist as a local time.
TEST(HttpDates, ThreeFormsReadInUtcWhateverTheLocalZone)
{
    // The previous TZ value, and whether TZ was set at all, are kept so that the process zone can
    // be restored once the cases have run.
    const QByteArray zone = qgetenv("TZ");
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library reread TZ; without it the new zone might not take effect for
    // local-time conversions.
    tzset();
    struct Case
    {
        const char* text;
        const char* utc; // ISO form in UTC; null: not a date
    };
    // The accepted forms are the RFC 1123 form (with extra spaces tolerated), the RFC 850 form
    // with a two-digit year, and the asctime form. Traced from the rows, 94, 26 and 70 are read as
    // 1994, 2026 and 1970.
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        {"  Sun,  06 Nov 1994   08:49:37 GMT ", "1994-11-06T08:49:37Z"},
        {"Sun, 29 Mar 2026 02:30:00 GMT", "2026-03-29T02:30:00Z"},
        {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
        {"Sunday, 29-Mar-26 02:30:00 GMT", "2026-03-29T02:30:00Z"},
        {"Thursday, 01-Jan-70 00:00:00 GMT", "1970-01-01T00:00:00Z"},
        {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
        {"Sun Mar 29 02:30:00 2026", "2026-03-29T02:30:00Z"},
        {"", nullptr},
        {"yesterday", nullptr},
        {"Sun, 06 Nov 1994 08:49:37 CET", nullptr},
        {"Sun, 31 Feb 2026 08:49:37 GMT", nullptr},
        {"Sun, 06 Nov 1994 24:00:00 GMT", nullptr},
        {"Sun, 06 Nov 1994 8:49:37 GMT", nullptr},
        {"Sun, 06 Nev 1994 08:49:37 GMT", nullptr},
        {"Xyz, 06 Nov 1994 08:49:37 GMT", nullptr},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", nullptr},
        {"Sun Nov 6 08:49:37 94", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const QDateTime parsed = parseHttpDate(QString::fromLatin1(c.text));
        ASSERT_EQ(parsed.isValid(), c.utc != nullptr);
        if (!c.utc)
            continue;
        // Both sides are compared as seconds since the epoch, which makes the check independent of
        // the zone each QDateTime carries.
        EXPECT_EQ(parsed.toSecsSinceEpoch(),
                  QDateTime::fromString(QString::fromLatin1(c.utc), Qt::ISODate).toSecsSinceEpoch());
    }
    if (hadZone)
        qputenv("TZ", zone);
    else
        qunsetenv("TZ");
    tzset();
}

// Each {name} placeholder captures one path segment, and a trailing * matches any rest of the path
// as a PrefixMatch. In the rows, values collected before a failure stay in the list, as on the
// second row. A placeholder over an empty segment captures a null string. An unclosed brace is
// matched literally, and case is significant.
TEST(HttpRoutes, PatternsWithPlaceholdersAndWildcards)
{
    struct Case
    {
        const char* pattern;
        const char* path;
        int result;
        QStringList values;
    };
    const Case cases[] = {
        {"/api/studies/{id}/series", "/api/studies/1.2.3/series", WholeMatch, {QStringLiteral("1.2.3")}},
        {"/api/studies/{id}/series", "/api/studies/1.2.3/series/4", NoMatch, {QStringLiteral("1.2.3")}},
        {"/api/files/*", "/api/files/a/b", PrefixMatch, {}},
        {"/api/files/*", "/api/files/", PrefixMatch, {}},
        {"/api/files/*", "/api/files", NoMatch, {}},
        {"/api/studies/{id}", "/api/studies/", NoMatch, {}},
        {"/a/{x}/b", "/a//b", WholeMatch, {QString()}},
        {"/api/a{b", "/api/ax", NoMatch, {}},
        {"", "", WholeMatch, {}},
        {"/v2/login", "/v2/Login", NoMatch, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " " + c.path);
        QList<QString> values;
        EXPECT_EQ(matches(QString::fromLatin1(c.pattern), QString::fromLatin1(c.path), values), c.result);
        EXPECT_EQ(QStringList(values), c.values);
    }

    // The map overload stores each captured value under its placeholder's name instead of by
    // position.
    QMap<QString, QString> params;
    EXPECT_EQ(matches(QStringLiteral("/s/{study}/x/{series}"), QStringLiteral("/s/1/x/2"), params), WholeMatch);
    EXPECT_EQ(params.value(QStringLiteral("study")), QStringLiteral("1"));
    EXPECT_EQ(params.value(QStringLiteral("series")), QStringLiteral("2"));
}

TEST(HttpNegotiation, PicksTheOfferedTypeTheClientAccepts)
{
    const QString json = QStringLiteral("application/json");
    struct Case
    {
        QStringList accepted;
        QStringList offered;
        QString chosen;
    };
    const Case cases[] = {
        {{QStringLiteral("text/html"), QStringLiteral("application/json;q=0.9")}, {json, QStringLiteral("text/plain")}, json},
        {{QStringLiteral("image/*")}, {QStringLiteral("image/png"), QStringLiteral("image/jpeg")}, QStringLiteral("image/png")},
        {{QStringLiteral("*/*")}, {json}, json},
        {{QStringLiteral("text/csv")}, {json}, QString()},
        {{}, {json, QStringLiteral("text/plain")}, json},
        {{QStringLiteral("TEXT/PLAIN")}, {json, QStringLiteral("text/plain")}, QStringLiteral("text/plain")},
        {{QStringLiteral("text/csv"), QStringLiteral("*/*;q=0.1")}, {json}, json},
        {{QStringLiteral("json")}, {json}, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted.join(QLatin1Char('|')).toStdString());
        EXPECT_EQ(getAcceptedType(c.accepted, c.offered), c.chosen);
    }
}

// clientAddress starts from the peer, with an IPv4-mapped IPv6 prefix removed. Forwarding headers
// are read only when the peer is in the trusted list. The entries are then walked from the right,
// passing over trusted addresses, and the first untrusted one is taken as the client.
TEST(HttpClientAddress, ForwardingHeadersCountOnlyFromTrustedProxies)
{
    struct Case
    {
        const char* name;
        QString peer;
        QStringList trusted;
        QList<QPair<QString, QString>> headers;
        QString client;
    };
    const QString xff = QStringLiteral("X-Forwarded-For");
    const QString fwd = QStringLiteral("Forwarded");
    const QStringList proxy{QStringLiteral("10.0.0.2")};
    // If that entry is not an address, or Forwarded carries no for= parameter, the answer falls
    // back to the peer. A for= value may be quoted and bracketed with a port, which is removed.
    const Case cases[] = {
        {"no headers", QStringLiteral("127.0.0.1"), {}, {}, QStringLiteral("127.0.0.1")},
        {"mapped IPv4 peer", QStringLiteral("::ffff:127.0.0.1"), {}, {}, QStringLiteral("127.0.0.1")},
        {"untrusted peer's header ignored", QStringLiteral("192.0.2.9"), proxy, {{xff, QStringLiteral("10.0.0.1")}},
         QStringLiteral("192.0.2.9")},
        {"no proxies configured", QStringLiteral("10.0.0.2"), {}, {{xff, QStringLiteral("10.0.0.1")}},
         QStringLiteral("10.0.0.2")},
        {"trusted proxy names the client", QStringLiteral("10.0.0.2"), proxy,
         {{xff, QStringLiteral("10.0.0.1")}}, QStringLiteral("10.0.0.1")},
        {"client-written entry stays behind", QStringLiteral("10.0.0.2"), proxy,
         {{xff, QStringLiteral("1.1.1.1, 10.0.0.1")}}, QStringLiteral("10.0.0.1")},
        {"chain of trusted proxies", QStringLiteral("10.0.0.2"), {QStringLiteral("10.0.0.2"), QStringLiteral("10.0.0.3")},
         {{xff, QStringLiteral("10.0.0.1, 10.0.0.3")}}, QStringLiteral("10.0.0.1")},
        {"Forwarded element", QStringLiteral("10.0.0.2"), proxy,
         {{fwd, QStringLiteral("for=192.0.2.60;by=10.0.0.9")}}, QStringLiteral("192.0.2.60")},
        {"Forwarded IPv6 with port", QStringLiteral("10.0.0.2"), proxy,
         {{fwd, QStringLiteral("for=\"[2001:db8::1]:4711\"")}}, QStringLiteral("2001:db8::1")},
        {"Forwarded without for", QStringLiteral("10.0.0.2"), proxy, {{fwd, QStringLiteral("by=10.0.0.9")}},
         QStringLiteral("10.0.0.2")},
        {"garbage entry", QStringLiteral("10.0.0.2"), proxy, {{xff, QStringLiteral("not-an-address")}},
         QStringLiteral("10.0.0.2")},
        // A proxy that writes Forwarded passes the client's X-Forwarded-For on.
        {"Forwarded wins over the client's X-Forwarded-For", QStringLiteral("10.0.0.2"), proxy,
         {{xff, QStringLiteral("127.0.0.1")}, {fwd, QStringLiteral("for=192.0.2.7")}}, QStringLiteral("192.0.2.7")},
        {"X-Forwarded-For written after the client's Forwarded is ignored", QStringLiteral("10.0.0.2"), proxy,
         {{fwd, QStringLiteral("for=127.0.0.1")}, {xff, QStringLiteral("192.0.2.7")}}, QStringLiteral("127.0.0.1")},
        {"client's Forwarded entry stays behind", QStringLiteral("10.0.0.2"), proxy,
         {{fwd, QStringLiteral("for=127.0.0.1, for=192.0.2.7")}}, QStringLiteral("192.0.2.7")},
        {"proxy's Forwarded line after the client's", QStringLiteral("10.0.0.2"), proxy,
         {{fwd, QStringLiteral("for=127.0.0.1")}, {fwd, QStringLiteral("for=192.0.2.7")}}, QStringLiteral("192.0.2.7")},
        {"client's X-Forwarded-For line before the proxy's", QStringLiteral("10.0.0.2"), proxy,
         {{xff, QStringLiteral("127.0.0.1")}, {xff, QStringLiteral("192.0.2.7")}}, QStringLiteral("192.0.2.7")},
        {"client-written trusted address is not followed past", QStringLiteral("10.0.0.2"), proxy,
         {{xff, QStringLiteral("127.0.0.1, 10.0.0.2, 192.0.2.7")}}, QStringLiteral("192.0.2.7")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Headers headers;
        for (const auto& header : c.headers)
            headers.addHeader(header.first, header.second);
        EXPECT_EQ(clientAddress(headers, c.peer, c.trusted), c.client);
    }
}

TEST(HttpResponses, FactoriesAndJsonBodies)
{
    // The factory without text leaves headers and body empty. With text it sets a UTF-8 plain-text
    // Content-Type, and the body holds the 13 bytes of "invalid range".
    ResponseData empty = badRequest();
    EXPECT_EQ(empty.code, BadRequest);
    EXPECT_TRUE(empty.headers.isEmpty());
    EXPECT_EQ(empty.body.size(), 0);

    ResponseData withText = badRequest(QStringLiteral("invalid range"));
    EXPECT_EQ(withText.headers.getHeaderValue(Headers::ContentType), QStringLiteral("text/plain; charset=UTF-8"));
    EXPECT_EQ(withText.body.size(), 13);

    Request request;
    ResponseData answer = success();
    // A JSON array yields an empty object and leaves the answer untouched at Ok, since no names
    // are required of it.
    request.body = "[]";
    EXPECT_TRUE(getRequestJson(request, {}, &answer).isEmpty());
    EXPECT_EQ(answer.code, Ok);

    request.body = "{}";
    // A missing required name turns the answer into BadRequest, and its body is the message naming
    // that key.
    EXPECT_TRUE(getRequestJson(request, {QStringLiteral("name")}, &answer).isEmpty());
    EXPECT_EQ(answer.code, BadRequest);
    EXPECT_EQ(answer.body.size(), QByteArray("request json has no name").size());

    request.body = "{\"name\": 1}";
    // A null answer pointer is allowed when the body is already known to be good.
    EXPECT_EQ(getRequestJson(request, {QStringLiteral("name")}, nullptr).value(QStringLiteral("name")).toInt(), 1);

    ResponseData broken = success();
    // Unparseable JSON also sets BadRequest and gives an empty object.
    request.body = "{";
    EXPECT_TRUE(getRequestJson(request, {}, &broken).isEmpty());
    EXPECT_EQ(broken.code, BadRequest);
}

TEST(HttpTiming, SpansAddUpAndAStartWhileRunningKeepsTheSpan)
{
    // stop on a Timing that never ran changes nothing, and elapsed stays 0.
    Timing timing;
    EXPECT_FALSE(timing.isRunning());
    timing.stop();
    EXPECT_EQ(timing.elapsed(), 0);

    timing.start();
    QThread::msleep(20);
    // A second start while running keeps the first start time, so the stop below measures both 20
    // ms sleeps, at least 40 ms.
    timing.start();
    QThread::msleep(20);
    EXPECT_TRUE(timing.isRunning());
    // elapsed reports 0 while a span is still running; it only counts finished spans.
    EXPECT_EQ(timing.elapsed(), 0);
    timing.stop();
    EXPECT_FALSE(timing.isRunning());
    const qint64 first = timing.elapsed();
    EXPECT_GE(first, 40);

    // A later span is added to the total instead of replacing it.
    timing.start();
    QThread::msleep(10);
    timing.stop();
    EXPECT_GE(timing.elapsed(), first + 10);
}

TEST(HttpTiming, NamedTimingsMakeOneServerTimingEntryPerNameInNameOrder)
{
    ResponseData answer = success();
    // With no named timings, addTiming writes no Server-Timing header.
    answer.addTiming();
    EXPECT_FALSE(answer.headers.hasValue(QStringLiteral("server-timing")));

    ObjectsTiming& timing = answer.timing;
    EXPECT_EQ(timing.elapsed(QStringLiteral("missing")), 0);
    // Stopping an unknown name creates a stopped entry for it, so "query" later appears in the
    // header with its zero duration.
    timing.stop(QStringLiteral("query"));
    timing.start(QStringLiteral("render"));
    timing.start(QStringLiteral("db"));
    QThread::msleep(15);
    timing.stop(QStringLiteral("db"));
    EXPECT_GE(timing.elapsed(QStringLiteral("db")), 15);

    // getObjects returns a separate map. Stopping "render" afterwards leaves the copy's entry
    // running, and its keys come sorted by name.
    const QMap<QString, Timing> copy = timing.getObjects();
    EXPECT_EQ(copy.keys(), (QStringList{QStringLiteral("db"), QStringLiteral("query"), QStringLiteral("render")}));
    EXPECT_TRUE(copy.value(QStringLiteral("render")).isRunning());
    EXPECT_FALSE(copy.value(QStringLiteral("query")).isRunning());
    timing.stop(QStringLiteral("render"));
    EXPECT_TRUE(copy.value(QStringLiteral("render")).isRunning());

    // The timings go with the answer when its code changes.
    ResponseData moved = std::move(answer).withCode(Created);
    moved.addTiming();
    // Each entry is the name, ";dur=", then that name's elapsed milliseconds, one per name in name
    // order. The header is serialised under the lowercase name.
    const auto entry = [&moved](const char* name) {
        return QString::fromLatin1(name) + QStringLiteral(";dur=")
               + QString::number(moved.timing.elapsed(QString::fromLatin1(name)));
    };
    EXPECT_EQ(moved.headers.getHeaderValues(QStringLiteral("Server-Timing")),
              (QStringList{entry("db"), entry("query"), entry("render")}));
    EXPECT_TRUE(moved.headers.toByteArray().startsWith("server-timing: " + entry("db").toLatin1() + "\r\n"));
    EXPECT_EQ(moved.headers.getHeaderValue(QStringLiteral("server-timing")), entry("db"));
}
