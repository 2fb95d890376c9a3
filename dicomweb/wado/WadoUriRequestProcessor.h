#pragma once

#include "dicomweb/RequestProcessor.h"
#include "dicomweb/render/DicomWindowLevel.h"
#include "dicomweb/render/WadoRenderTypes.h"

#include <QRect>
#include <QString>
#include <QVector>

// The query of a WADO-URI request. Values that do not parse are ignored or
// fall back to their initial values; they never fail a request by themselves.
class WadoUriRequestProcessor : public RequestProcessor
{
public:
    explicit WadoUriRequestProcessor(const Http::Request& request);

    // "contentType" decides when given (ok false when it names nothing
    // offered: 406); otherwise the "accept" parameter and the Accept header,
    // falling back to the default.
    Wado::PayloadType selectAcceptType(bool& ok) const;

    const QString& getRequestType() const { return requestType; }
    const QString& getStudyUid() const { return studyUid; }
    const QString& getSeriesUid() const { return seriesUid; }
    const QString& getObjectUid() const { return objectUid; }
    Wado::Annotation getAnnotation() const { return annotation; }
    unsigned int getQuality() const { return quality; }
    // Columns, rows, then the four further viewport values.
    QVector<int> getViewport() const { return viewport; }
    DicomWindowLevel getWindow() const { return DicomWindowLevel(windowCenter, windowWidth); }
    float getWindowCenter() const { return windowCenter; }
    float getWindowWidth() const { return windowWidth; }
    const QRect& getRegion() const { return region; }
    unsigned int getFrameNumber() const { return frameNumber; }

private:
    QString requestType;
    QString studyUid;
    QString seriesUid;
    QString objectUid;
    QString contentType;
    QString accept;
    QString charset;
    QString transferSyntax;
    Wado::Annotation annotation = Wado::None;
    unsigned int quality = 100;
    QVector<int> viewport = QVector<int>(6, 0);
    QRect region;
    float windowCenter = 0;
    float windowWidth = 0;
    unsigned int frameNumber = 0;
};
