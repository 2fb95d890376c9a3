#pragma once

#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/DicomWindowLevel.h"
#include "dicomweb/render/WadoRenderTypes.h"

#include <QByteArray>
#include <QRect>
#include <QSharedPointer>
#include <QString>

class DicomObject;

// Renders an instance or one decoded frame into an encoded picture of a
// given box: window and preset, annotation, optional crop (region in whole
// percent), scaled keeping the aspect ratio and centred on black. Answers
// an HTTP status: 200, 400 (no record, bad frame), 413 (memory), 500.
class ThumbnailRender
{
public:
    static int getThumbnail(QSharedPointer<DicomObject>& object, QByteArray& out, int height, int width,
                            Wado::Annotation annotation, const DicomWindowLevel& window,
                            const DicomRenderSettings& settings, const QString& format, unsigned int quality,
                            const QRect& region);
    // `frame` is the zero-based index into the frames loadObject attached.
    static int getThumbnail(QSharedPointer<DicomObject>& object, int frame, QByteArray& out, int height, int width,
                            Wado::Annotation annotation, const DicomWindowLevel& window,
                            const DicomRenderSettings& settings, const QString& format, unsigned int quality,
                            const QRect& region);

    // Output boxes beyond this side are capped: a request cannot make the
    // server allocate an arbitrarily large picture.
    static constexpr int maxOutputSide = 4096;
};
