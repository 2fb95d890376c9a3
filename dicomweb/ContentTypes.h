#pragma once

#include <QString>

// Media types of the HTTP services: the general set, also used by the
// administration API.
namespace ContentTypes {
extern const QString AllTypes;
extern const QString ApplicationDicom;
extern const QString ApplicationJSon;
extern const QString ApplicationJSonWithCharset;
extern const QString ApplicationOctetStream;
extern const QString ApplicationZip;
extern const QString ImageJpeg;
extern const QString ImagePng;
extern const QString TextPlain;
extern const QString TextPlainWithCharset;
} // namespace ContentTypes

// The DICOMweb set.
namespace Wado {
namespace ContentType {
extern const QString MultipartRelated;
extern const QString ApplicationOctetStream;
extern const QString ApplicationDicom;
extern const QString ApplicationDicomJson;
extern const QString ApplicationDicomXml;
extern const QString ApplicationPdf;
extern const QString ImageJpeg;
extern const QString ImagePng;
extern const QString ImageGif;
extern const QString ImageDicomRle;
extern const QString ImageJls;
extern const QString ImageJp2;
extern const QString ImageJpx;
extern const QString VideoMpeg2;
extern const QString VideoMp4;
} // namespace ContentType
} // namespace Wado
