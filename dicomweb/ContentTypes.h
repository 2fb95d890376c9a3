#pragma once

#include <QString>

// Inline variables: every unit that includes this header sees them
// initialised before its own namespace-scope objects.

// Media types of the HTTP services: the general set, also used by the
// administration API.
namespace ContentTypes {
inline const QString AllTypes = QStringLiteral("*/*");
inline const QString ApplicationDicom = QStringLiteral("application/dicom");
inline const QString ApplicationJSon = QStringLiteral("application/json");
inline const QString ApplicationJSonWithCharset = QStringLiteral("application/json; charset=UTF-8");
inline const QString ApplicationOctetStream = QStringLiteral("application/octet-stream");
inline const QString ApplicationZip = QStringLiteral("application/zip");
inline const QString ImageJpeg = QStringLiteral("image/jpeg");
inline const QString ImagePng = QStringLiteral("image/png");
inline const QString TextPlain = QStringLiteral("text/plain");
inline const QString TextPlainWithCharset = QStringLiteral("text/plain; charset=UTF-8");
} // namespace ContentTypes

// The DICOMweb set.
namespace Wado {
namespace ContentType {
inline const QString MultipartRelated = QStringLiteral("multipart/related");
inline const QString ApplicationOctetStream = QStringLiteral("application/octet-stream");
inline const QString ApplicationDicom = QStringLiteral("application/dicom");
inline const QString ApplicationDicomJson = QStringLiteral("application/dicom+json");
inline const QString ApplicationDicomXml = QStringLiteral("application/dicom+xml");
inline const QString ApplicationPdf = QStringLiteral("application/pdf");
inline const QString ImageJpeg = QStringLiteral("image/jpeg");
inline const QString ImagePng = QStringLiteral("image/png");
inline const QString ImageGif = QStringLiteral("image/gif");
inline const QString ImageDicomRle = QStringLiteral("image/dicom-rle");
inline const QString ImageJls = QStringLiteral("image/jls");
inline const QString ImageJp2 = QStringLiteral("image/jp2");
inline const QString ImageJpx = QStringLiteral("image/jpx");
inline const QString VideoMpeg2 = QStringLiteral("video/mpeg2");
inline const QString VideoMp4 = QStringLiteral("video/mp4");
} // namespace ContentType
} // namespace Wado
