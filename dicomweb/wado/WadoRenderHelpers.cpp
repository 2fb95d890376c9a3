/*
 * Helpers that the rendering routes share. They choose the greyscale preset from the window
 * function, the encoder name from the media type and the output size from the viewport. They also
 * find a frame's index in an object's loaded frames, render one frame into a picture answer, and
 * count frames. `renderedFrameAnswer` chains the others: it loads the frame lazily, finds its
 * index, renders it and wraps the result with `pictureAnswer`.
 */
#include "dicomweb/wado/WadoRenderHelpers.h"

#include "database/archive/DicomObject.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/Frame.h"
#include "dicomweb/render/ThumbnailRender.h"
#include "dicomweb/wado/WadoInstances.h"

#include <algorithm>

namespace Wado {

// A sigmoid window function selects the sigmoid greyscale preset. Every other function uses the
// linear greyscale preset.
DicomRenderSettings presetFor(WindowFunction function)
{
    DicomRenderSettings settings;
    settings = function == WindowFunction::Sigmoid ? DicomRenderSettings::greySigmoid()
                                                   : DicomRenderSettings::greyScale();
    return settings;
}
// Only exact PNG text gives "png". Every other type, including types with parameters, gives
// "jpeg".
QString imageFormatOf(const QString& typeText)
{
    if (typeText == ContentType::ImagePng)
        return QStringLiteral("png");
    return QStringLiteral("jpeg");
}
// An empty viewport gives 150×150 for thumbnails and 0×0 for other pictures. Otherwise the
// viewport's own size is used.
void outputSize(const Viewport& viewport, Picture picture, int& width, int& height)
{
    if (viewport.isEmpty()) {
        width = height = picture == Picture::Thumbnail ? 150 : 0;
        return;
    }
    width = viewport.viewportWidth;
    height = viewport.viewportHeight;
}

// Loaded frames store zero-based numbers while `number` counts from 1, so asking for 3 matches the
// frame stored as 2. The result is -1 when that frame is not loaded.
int frameIndexOf(const DicomObject& object, int number)
{
    const QVector<QSharedPointer<Frame>>& frames = object.frames();
    for (int k = 0; k < frames.size(); ++k)
        if (frames[k] && frames[k]->number == number - 1)
            return k;
    return -1;
}

// Gives 404 when the frame cannot be found, and also when a 200 render produced no bytes. Every
// other status passes through `pictureAnswer`.
Http::ResponseData renderedFrameAnswer(QSharedPointer<DicomObject>& instance, int number,
                                       const WadoRequestProcessor& processor, const QString& typeText, int width,
                                       int height)
{
    if (!instance->isImageInfoLoaded())
        DicomRenderUtils::loadObjectFrames(instance.data(), {number});
    const int index = frameIndexOf(*instance, number);
    if (index < 0)
        return Http::notFound();
    QByteArray picture;
    const int status = ThumbnailRender::getThumbnail(
        instance, index, picture, height, width, processor.getAnnotation(), processor.getWindow(),
        presetFor(processor.getFunction()), imageFormatOf(typeText), processor.getQuality(), QRect());
    // No encoder for the format leaves the picture empty.
    if (status == 200 && picture.isEmpty())
        return Http::notFound();
    return pictureAnswer(status, typeText, picture);
}

// An object that reports 0 frames still counts as one frame.
int frameCountOf(const DicomObject& object)
{
    return std::max(1, object.imageInfo().getNumberOfFrames());
}

} // namespace Wado
