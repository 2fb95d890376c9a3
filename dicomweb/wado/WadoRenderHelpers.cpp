#include "dicomweb/wado/WadoRenderHelpers.h"

#include "database/archive/DicomObject.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/render/Frame.h"

#include <algorithm>

namespace Wado {

DicomRenderSettings presetFor(WindowFunction function)
{
    DicomRenderSettings settings;
    settings = function == WindowFunction::Sigmoid ? DicomRenderSettings::greySigmoid()
                                                   : DicomRenderSettings::greyScale();
    return settings;
}
QString imageFormatOf(const QString& typeText)
{
    if (typeText == ContentType::ImagePng)
        return QStringLiteral("png");
    return QStringLiteral("jpeg");
}
void outputSize(const Viewport& viewport, int& width, int& height)
{
    if (viewport.isEmpty()) {
        width = height = 150;
        return;
    }
    width = viewport.viewportWidth;
    height = viewport.viewportHeight;
}

int frameIndexOf(const DicomObject& object, int number)
{
    const QVector<QSharedPointer<Frame>>& frames = object.frames();
    for (int k = 0; k < frames.size(); ++k)
        if (frames[k] && frames[k]->number == number - 1)
            return k;
    return -1;
}

int frameCountOf(const DicomObject& object)
{
    return std::max(1, object.imageInfo().getNumberOfFrames());
}

} // namespace Wado
