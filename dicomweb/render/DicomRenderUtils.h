#pragma once

#include "database/archive/DcmImageInfo.h"
#include "dicomweb/render/Frame.h"

#include <QByteArray>
#include <QSharedPointer>
#include <QString>
#include <QVector>

class DicomObject;
class DcmDataset;
class DcmFileFormat;

// Prepares a stored instance for rendering: reads its file, fills its image
// description, chooses the window shown when a request names none, and
// decodes its frames.
class DicomRenderUtils
{
public:
    static bool readDcmFileFormat(const QString& path, DcmFileFormat& fileFormat);
    // `fileFormat` may be null: the file at the record's path is read then.
    static bool loadObject(DicomObject* object, bool loadPixelData, DcmFileFormat* fileFormat, bool allFrames);
    // As loadObject with pixel data, but decodes only the frames `numbers`
    // names (from 1) and the first frame that decodes, which the pixel
    // buffer and the window of an image without a stored one come from: a
    // request for one frame of a long cine run decodes one or two frames.
    static bool loadObjectFrames(DicomObject* object, const QVector<int>& numbers);
    static bool loadObjectImageInfo(DicomObject* object, DcmDataset* dataset);
    static void loadFramesInfo(DcmImageInfo& info, DcmDataset* dataset);
    static void computeRecommendedWL(const DcmImageInfo& info, float& center, float& width);
    static bool loadObjectPixdata(QByteArray& pixels, DcmDataset* dataset, DcmImageInfo& info,
                                  QVector<QSharedPointer<Frame>>& frames, bool allFrames);
    static bool isEnoughMemoryForRender(const DcmImageInfo& info);
    static bool isSupportedImageTS(const QString& transferSyntaxUid);

    // The modality value of one stored sample: masked to the bits stored,
    // sign-extended for signed pixels, then Rescale Slope and Intercept
    // applied in floating point.
    static double modalityValue(quint32 sample, const DcmImageInfo& info);
    // Lowest and highest stored sample of one decoded grey frame, as signed
    // integers; false for a frame that is not 8- or 16-bit grey.
    static bool storedRange(const QByteArray& data, const DcmImageInfo& info, qint64& low, qint64& high);
};
