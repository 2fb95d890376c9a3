/*
 * Defines the media type texts: the general set used by the HTTP services, and the DICOMweb set
 * under Wado::ContentType. Each name holds one fixed QString built from a literal.
 */
#include "dicomweb/ContentTypes.h"

namespace ContentTypes {
const QString AllTypes = QStringLiteral("*/*");
const QString ApplicationDicom = QStringLiteral("application/dicom");
const QString ApplicationJSon = QStringLiteral("application/json");
// The "WithCharset" variants carry the same type with a UTF-8 charset parameter added.
const QString ApplicationJSonWithCharset = QStringLiteral("application/json; charset=UTF-8");
const QString ApplicationOctetStream = QStringLiteral("application/octet-stream");
const QString ApplicationZip = QStringLiteral("application/zip");
const QString ImageJpeg = QStringLiteral("image/jpeg");
const QString ImagePng = QStringLiteral("image/png");
const QString TextPlain = QStringLiteral("text/plain");
const QString TextPlainWithCharset = QStringLiteral("text/plain; charset=UTF-8");
} // namespace ContentTypes

namespace Wado {
namespace ContentType {
// application/octet-stream, application/dicom, image/jpeg and image/png also appear in the general
// set, with the same texts.
const QString MultipartRelated = QStringLiteral("multipart/related");
const QString ApplicationOctetStream = QStringLiteral("application/octet-stream");
const QString ApplicationDicom = QStringLiteral("application/dicom");
const QString ApplicationDicomJson = QStringLiteral("application/dicom+json");
const QString ApplicationDicomXml = QStringLiteral("application/dicom+xml");
const QString ApplicationPdf = QStringLiteral("application/pdf");
const QString ImageJpeg = QStringLiteral("image/jpeg");
const QString ImagePng = QStringLiteral("image/png");
const QString ImageGif = QStringLiteral("image/gif");
const QString ImageDicomRle = QStringLiteral("image/dicom-rle");
const QString ImageJls = QStringLiteral("image/jls");
const QString ImageJp2 = QStringLiteral("image/jp2");
const QString ImageJpx = QStringLiteral("image/jpx");
const QString VideoMpeg2 = QStringLiteral("video/mpeg2");
const QString VideoMp4 = QStringLiteral("video/mp4");
} // namespace ContentType
} // namespace Wado
