#pragma once

#include "admin/AdminJson.h"

#include <QImage>

class DicomObject;

// Object forms of the administration API beyond the shared set.
namespace ContentTypes {
inline const QString ApplicationDicomXml = QStringLiteral("application/dicom+xml");
inline const QString ApplicationPdf = QStringLiteral("application/pdf");
inline const QString VideoMpeg2 = QStringLiteral("video/mpeg2");
inline const QString VideoMp4 = QStringLiteral("video/mp4");
} // namespace ContentTypes

const QString& objectParamObjectUid();

// One stored instance: its record or file, its attributes as the toolkit's
// XML, and the document or video it carries.
class ObjectsRequestProcessor
{
public:
    static Http::ResponseData getDicomObject(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getDicomTags(const Http::Request& request, const AdminParams& params);
    static Http::ResponseData getObjectPayload(const Http::Request& request, const AdminParams& params);
};

// 200 with "image/<format>; charset=UTF-8" and the picture encoded in that
// format ("png" or "jpeg") at the encoder's default quality; a null picture
// gives an empty body.
Http::ResponseData pictureAnswer(const QImage& picture, const QString& format);
// The object's first frame at its own size, in grey with its own window;
// false with the answer when it cannot be drawn: 500 when the file cannot be
// read or memory is short, an empty picture answer when the object has no
// picture to draw.
bool renderFirstFrame(DicomObject* object, const QString& format, QImage& picture, Http::ResponseData& answer);
