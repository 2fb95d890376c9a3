#pragma once

#include "dicomweb/RequestProcessor.h"
#include "dicomweb/render/DicomWindowLevel.h"
#include "dicomweb/render/WadoRenderTypes.h"

#include <QVector>

namespace Wado {

// The "viewport" parameter: the output width and height, optionally the
// source region's x, y, width and height.
struct Viewport
{
    qint32 sourceHeight = 0;
    qint32 sourceWidth = 0;
    qint32 sourceX = 0;
    qint32 sourceY = 0;
    qint32 viewportHeight = 0;
    qint32 viewportWidth = 0;

    bool isEmpty() const
    {
        return !sourceHeight && !sourceWidth && !sourceX && !sourceY && !viewportHeight && !viewportWidth;
    }
};

enum class WindowFunction : quint8 { None = 0, Linear = 1, LinearExact = 2, Sigmoid = 3 };
enum class IccProfile : quint8 { None = 0, Yes = 1, No = 2, Srgb = 3, AdobeRgb = 4, RommRgb = 5 };

} // namespace Wado

// The query parameters of a WADO-RS request, read once. Values that do not
// parse are ignored (quality falls back to 100); only a missing Accept
// header fails a request.
class WadoRequestProcessor : public RequestProcessor
{
public:
    explicit WadoRequestProcessor(const Http::Request& request);

    // An empty Accept header sets ok false: the resource answers 406.
    Wado::PayloadType selectAcceptType(bool& ok) const;
    // The type the request's Accept header selects among `offered`
    // (`fallback` for a wildcard, as setDefaultAcceptType); false when it
    // names none, and the resource answers 406.
    bool negotiate(const QString& fallback, const QStringList& offered, Wado::PayloadType& payload);

    Wado::Annotation getAnnotation() const { return annotation; }
    unsigned int getQuality() const { return quality; }
    Wado::Viewport getViewport() const { return viewport; }
    Wado::WindowFunction getFunction() const { return function; }
    DicomWindowLevel getWindow() const { return DicomWindowLevel(windowCenter, windowWidth); }
    // "http://" and the request's Host header: the base of bulk-data links.
    QString baseUrl() const;

    // The integers of a comma-separated list, in order; empty when a piece
    // is not an integer.
    static QVector<int> parseFrameQuery(const QString& text);

private:
    QString accept;
    QString charset;
    Wado::Annotation annotation = Wado::None;
    unsigned int quality = 100;
    Wado::Viewport viewport;
    float windowCenter = -1.0f;
    float windowWidth = -1.0f;
    Wado::WindowFunction function = Wado::WindowFunction::None;
    Wado::IccProfile iccProfile = Wado::IccProfile::None;
};
