/*
 * Reads a WADO-RS request's query string once, in the constructor, into fields that the resources
 * later read through getters. Each query key is matched by prefix to a parameter. A value that
 * does not parse leaves its field at its initial value, except quality, which falls back to 100.
 * Type negotiation is separate: negotiate installs the default and offered types on the base class
 * and only then selects from the "accept" parameter and the Accept header.
 */
#include "dicomweb/wado/WadoRequestProcessor.h"

#include "http-server/Request.h"

#include <QUrlQuery>

#include <algorithm>

namespace {

enum class Parameter { Accept, Charset, Annotation, Quality, Viewport, Window, IccProfile, Unknown };

// Matches by case-sensitive prefix in table order, so "viewport2" counts as viewport while
// "Accept" is unknown and ignored.
Parameter parameterOf(const QString& key)
{
    static const QVector<QPair<QString, Parameter>> names = {
        {QStringLiteral("accept"), Parameter::Accept},         {QStringLiteral("charset"), Parameter::Charset},
        {QStringLiteral("annotation"), Parameter::Annotation}, {QStringLiteral("quality"), Parameter::Quality},
        {QStringLiteral("viewport"), Parameter::Viewport},     {QStringLiteral("window"), Parameter::Window},
        {QStringLiteral("iccprofile"), Parameter::IccProfile}};
    for (const auto& name : names)
        if (key.startsWith(name.first))
            return name.second;
    return Parameter::Unknown;
}

// Parses into a local copy and assigns only on success, so "256,abc" leaves the earlier viewport
// whole. Spaces are dropped and an empty piece counts as 0: "512, 512" gives a 512 by 512 output
// with a zero source region, and six pieces add source x, y, width and height in that order.
bool parseViewport(const QString& value, Wado::Viewport& viewport)
{
    const QStringList pieces = QString(value).remove(QLatin1Char(' ')).split(QLatin1Char(','));
    if (pieces.size() != 2 && pieces.size() != 6)
        return false;
    QVector<int> numbers;
    for (const QString& piece : pieces) {
        bool ok = true;
        const int number = piece.isEmpty() ? 0 : piece.toInt(&ok);
        if (!ok)
            return false;
        numbers.append(number);
    }
    Wado::Viewport parsed;
    parsed.viewportWidth = numbers[0];
    parsed.viewportHeight = numbers[1];
    if (numbers.size() == 6) {
        parsed.sourceX = numbers[2];
        parsed.sourceY = numbers[3];
        parsed.sourceWidth = numbers[4];
        parsed.sourceHeight = numbers[5];
    }
    viewport = parsed;
    return true;
}

} // namespace

WadoRequestProcessor::WadoRequestProcessor(const Http::Request& request)
    : RequestProcessor(request)
{
    // Items are taken in query order, so a later item overrides an earlier one; an unparseable
    // quality resets an earlier valid one to 100.
    const QUrlQuery query(request.url.query(QUrl::FullyDecoded));
    for (const auto& item : query.queryItems(QUrl::FullyDecoded)) {
        const QString& value = item.second;
        switch (parameterOf(item.first)) {
        case Parameter::Accept:
            accept = value;
            break;
        case Parameter::Charset:
            charset = value;
            break;
        case Parameter::Annotation:
            if (value == QLatin1String("patient"))
                annotation = Wado::Patient;
            else if (value == QLatin1String("technique"))
                annotation = Wado::Technique;
            break;
        case Parameter::Quality: {
            bool ok = false;
            // The value is not clamped: "150" is stored as 150, while "-5" fails toUInt and gives
            // 100.
            const unsigned int number = value.toUInt(&ok, 10);
            quality = ok ? number : 100;
            break;
        }
        case Parameter::Viewport:
            parseViewport(value, viewport);
            break;
        // The value needs exactly three pieces, with an integer center and width and a function
        // name matched exactly. "40,400,linear" sets center 40, width 400 and Linear, while
        // "40.5,400,linear" changes nothing.
        case Parameter::Window: {
            const QStringList pieces = QString(value).remove(QLatin1Char(' ')).split(QLatin1Char(','));
            if (pieces.size() != 3)
                break;
            bool centerOk = false, widthOk = false;
            const int center = pieces[0].toInt(&centerOk, 10);
            const int width = pieces[1].toInt(&widthOk, 10);
            static const QVector<QPair<QString, Wado::WindowFunction>> functions = {
                {QStringLiteral("linear"), Wado::WindowFunction::Linear},
                {QStringLiteral("linear-exact"), Wado::WindowFunction::LinearExact},
                {QStringLiteral("sigmoid"), Wado::WindowFunction::Sigmoid}};
            for (const auto& f : functions) {
                if (centerOk && widthOk && pieces[2] == f.first) {
                    windowCenter = static_cast<float>(center);
                    windowWidth = static_cast<float>(width);
                    function = f.second;
                }
            }
            break;
        }
        case Parameter::IccProfile: {
            static const QVector<QPair<QString, Wado::IccProfile>> profiles = {
                {QStringLiteral("yes"), Wado::IccProfile::Yes},        {QStringLiteral("no"), Wado::IccProfile::No},
                {QStringLiteral("srgb"), Wado::IccProfile::Srgb},      {QStringLiteral("adobergb"), Wado::IccProfile::AdobeRgb},
                {QStringLiteral("rommrgb"), Wado::IccProfile::RommRgb}};
            for (const auto& p : profiles)
                if (value == p.first)
                    iccProfile = p.second;
            break;
        }
        case Parameter::Unknown:
            break;
        }
    }
}

Wado::PayloadType WadoRequestProcessor::selectAcceptType(bool& ok) const
{
    // ok starts true, and the base overload decides whether it stays so.
    ok = true;
    return RequestProcessor::selectAcceptType(accept, acceptHeaderOf(request), ok);
}

bool WadoRequestProcessor::negotiate(const QString& fallback, const QStringList& offered, Wado::PayloadType& payload)
{
    // The default must be installed before selecting, so that a wildcard resolves to `fallback`
    // among `offered`.
    setDefaultAcceptType(fallback, offered);
    bool ok = false;
    payload = selectAcceptType(ok);
    return ok;
}

QString WadoRequestProcessor::baseUrl() const
{
    const QString host = request.headers.getHeaderValue(QStringLiteral("host"));
    return QStringLiteral("http://") + (host.isEmpty() ? QStringLiteral("127.0.0.1") : host);
}

QVector<int> WadoRequestProcessor::parseFrameQuery(const QString& text)
{
    QVector<int> frames;
    // "1,3,5" gives {1, 3, 5}. An empty text or "1,,3" contains a piece that is not an integer and
    // gives an empty list. Zero and negative numbers pass through.
    for (const QString& piece : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int number = piece.toInt(&ok, 10);
        if (!ok)
            return QVector<int>();
        frames.append(number);
    }
    return frames;
}
