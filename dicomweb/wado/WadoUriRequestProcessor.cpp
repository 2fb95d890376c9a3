/*
 * Reads a WADO-URI request's query once, in the constructor, into fields: object identifiers,
 * rendering options, a six-entry viewport vector, a region and the window. Keys are matched by
 * prefix, and a later item overrides an earlier one. Values that do not parse are dropped or reset
 * to an initial value. After all items are read, a window value near -1 becomes 0. Type selection
 * gives "contentType" precedence and otherwise falls back to the default type rather than
 * refusing.
 */
#include "dicomweb/wado/WadoUriRequestProcessor.h"

#include "dicomweb/wado/WadoRequestProcessor.h"
#include "http-server/Request.h"

#include <QUrlQuery>

#include <algorithm>
#include <cmath>

namespace {

enum class Parameter {
    RequestType, StudyUid, SeriesUid, ObjectUid, ContentType, Accept, Charset, TransferSyntax, Annotation, Quality, Viewport,
    Rows, Columns, Region, WindowCenter, WindowWidth, FrameNumber, Unknown
};

// Uses a case-sensitive prefix match in table order: "studyUIDs" counts as studyUID, while
// "StudyUID" is unknown.
Parameter parameterOf(const QString& key)
{
    static const QVector<QPair<QString, Parameter>> names = {
        {QStringLiteral("requestType"), Parameter::RequestType},
        {QStringLiteral("studyUID"), Parameter::StudyUid},
        {QStringLiteral("seriesUID"), Parameter::SeriesUid},
        {QStringLiteral("objectUID"), Parameter::ObjectUid},
        {QStringLiteral("contentType"), Parameter::ContentType},
        {QStringLiteral("accept"), Parameter::Accept},
        {QStringLiteral("charset"), Parameter::Charset},
        {QStringLiteral("transferSyntax"), Parameter::TransferSyntax},
        {QStringLiteral("annotation"), Parameter::Annotation},
        {QStringLiteral("quality"), Parameter::Quality},
        {QStringLiteral("viewport"), Parameter::Viewport},
        {QStringLiteral("rows"), Parameter::Rows},
        {QStringLiteral("columns"), Parameter::Columns},
        {QStringLiteral("region"), Parameter::Region},
        {QStringLiteral("windowCenter"), Parameter::WindowCenter},
        {QStringLiteral("windowWidth"), Parameter::WindowWidth},
        {QStringLiteral("frameNumber"), Parameter::FrameNumber}};
    for (const auto& name : names)
        if (key.startsWith(name.first))
            return name.second;
    return Parameter::Unknown;
}

// Columns at 0, rows at 1, as the accessors hand them out.
const int columnsAt = 0;
const int rowsAt = 1;

// Writes into the vector as it goes. A bad first or second value zeroes all six entries, while a
// bad later value stops with the earlier entries kept. "512,256" stores rows 512 at index 1 and
// columns 256 at index 0, giving {256, 512, 0, 0, 0, 0}; six pieces also fill indices 2 to 5 in
// order.
void parseViewport(const QString& value, QVector<int>& viewport)
{
    const QStringList pieces = QString(value).remove(QLatin1Char(' ')).split(QLatin1Char(','));
    if (pieces.size() != 2 && pieces.size() != 6)
        return;
    for (int k = 0; k < pieces.size(); ++k) {
        bool ok = true;
        const int number = pieces[k].isEmpty() ? 0 : pieces[k].toInt(&ok);
        if (!ok) {
            if (k < 2)
                viewport.fill(0);
            return;
        }
        // The first value is the rows, the second the columns.
        if (k == 0)
            viewport[rowsAt] = number;
        else if (k == 1)
            viewport[columnsAt] = number;
        else
            viewport[k] = number;
    }
}

// The value needs four fractions in [0, 1], with left not past right and top not past bottom;
// otherwise the region is left as it was.
void parseRegion(const QString& value, QRect& region)
{
    const QStringList pieces = QString(value).remove(QLatin1Char(' ')).split(QLatin1Char(','));
    if (pieces.size() != 4)
        return;
    float v[4];
    for (int k = 0; k < 4; ++k) {
        bool ok = true;
        v[k] = pieces[k].isEmpty() ? 0.0f : static_cast<float>(pieces[k].toDouble(&ok));
        if (!ok)
            return;
    }
    // The negated test also rejects NaN, which fails every comparison.
    for (float x : v)
        if (!(x >= 0 && x <= 1))
            return;
    if (v[0] > v[2] || v[1] > v[3])
        return;
    // Fractions become truncated percentages: "0.1,0.2,0.5,0.6" gives corners (10, 20) and (50,
    // 60). QRect counts both corners, so the width is 41; 0.999 gives 99.
    region = QRect(QPoint(static_cast<int>(v[0] * 100), static_cast<int>(v[1] * 100)),
                   QPoint(static_cast<int>(v[2] * 100), static_cast<int>(v[3] * 100)));
}

// A window value that is not a number becomes 0 rather than staying unset.
float windowValue(const QString& value)
{
    bool ok = false;
    const double number = value.toDouble(&ok);
    return ok ? static_cast<float>(number) : 0.0f;
}

} // namespace

WadoUriRequestProcessor::WadoUriRequestProcessor(const Http::Request& request)
    : RequestProcessor(request)
{
    const QUrlQuery query(request.url.query(QUrl::FullyDecoded));
    const auto items = query.queryItems(QUrl::FullyDecoded);
    // Without any item the window stays (0, -1): "no window".
    windowCenter = items.isEmpty() ? 0.0f : -1.0f;
    windowWidth = -1.0f;
    for (const auto& item : items) {
        const QString& value = item.second;
        bool ok = false;
        switch (parameterOf(item.first)) {
        case Parameter::RequestType:
            // Only the exact value "WADO" is kept; anything else leaves requestType as it was.
            if (value == QLatin1String("WADO"))
                requestType = value;
            break;
        case Parameter::StudyUid:
            studyUid = value;
            break;
        case Parameter::SeriesUid:
            seriesUid = value;
            break;
        case Parameter::ObjectUid:
            objectUid = value;
            break;
        case Parameter::ContentType:
            contentType = value;
            break;
        case Parameter::Accept:
            accept = value;
            break;
        case Parameter::Charset:
            charset = value;
            break;
        case Parameter::TransferSyntax:
            transferSyntax = value;
            break;
        case Parameter::Annotation:
            if (value == QLatin1String("patient"))
                annotation = Wado::Patient;
            else if (value == QLatin1String("technique"))
                annotation = Wado::Technique;
            break;
        // An unparseable quality resets to 100 and an unparseable frame number to 0, even after an
        // earlier valid item.
        case Parameter::Quality: {
            const unsigned int number = value.toUInt(&ok, 10);
            quality = ok ? number : 100;
            break;
        }
        case Parameter::Viewport:
            parseViewport(value, viewport);
            break;
        // rows and columns write the same slots as the viewport's first two values, so whichever
        // comes later in the query wins.
        case Parameter::Rows: {
            const int number = value.toInt(&ok);
            if (ok)
                viewport[rowsAt] = number;
            break;
        }
        case Parameter::Columns: {
            const int number = value.toInt(&ok);
            if (ok)
                viewport[columnsAt] = number;
            break;
        }
        case Parameter::Region:
            parseRegion(value, region);
            break;
        case Parameter::WindowCenter:
            windowCenter = windowValue(value);
            break;
        case Parameter::WindowWidth:
            windowWidth = windowValue(value);
            break;
        case Parameter::FrameNumber: {
            const unsigned int number = value.toUInt(&ok, 10);
            frameNumber = ok ? number : 0;
            break;
        }
        case Parameter::Unknown:
            break;
        }
    }
    // A value within a relative 1e-5 of -1 becomes 0. For v = -1 the left side is 0, within min(1,
    // 1), so both an absent window parameter and an explicit -1 end as 0; 0 itself never matches.
    auto fuzzyMinusOne = [](float v) { return std::fabs(v + 1.0f) * 100000.0f <= std::min(std::fabs(v), 1.0f); };
    if (fuzzyMinusOne(windowCenter))
        windowCenter = 0;
    if (fuzzyMinusOne(windowWidth))
        windowWidth = 0;
}

Wado::PayloadType WadoUriRequestProcessor::selectAcceptType(bool& ok) const
{
    // The standard's "contentType" parameter names the answer's type and
    // nothing else does then.
    if (!contentType.isEmpty())
        return RequestProcessor::selectAcceptType(contentType, QString(), ok);
    // Browsers open these links with Accept lists made for web pages: a
    // list that names nothing offered still gets the default.
    Wado::PayloadType payload = RequestProcessor::selectAcceptType(accept, acceptHeaderOf(request), ok);
    // When nothing matches, the selection is retried with neither list, which yields the default
    // type.
    if (!ok)
        payload = RequestProcessor::selectAcceptType(QString(), QString(), ok);
    return payload;
}
