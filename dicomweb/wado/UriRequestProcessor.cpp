/*
 * Serves one WADO-URI request. It negotiates the media type from what the request accepts,
 * validates the query's UIDs and window values, and looks the object up by its study, series and
 * object UIDs. It then fills the body in one of three ways: by rendering a picture, by extracting
 * the encapsulated PDF document, or by reading the stored file byte for byte. Each anonymous
 * helper fills `body` and returns false on any failure, which the handler turns into 400. A
 * success that still leaves the body empty becomes 500.
 */
#include "dicomweb/wado/UriRequestProcessor.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomObject.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/ThumbnailRender.h"
#include "dicomweb/wado/WadoRenderHelpers.h"
#include "dicomweb/wado/WadoUriRequestProcessor.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

#include <cmath>

namespace Wado {

namespace {

// SOP Class UID of encapsulated PDF storage. `readPdf` serves only objects of this class, so a PDF
// asked for any other object ends in 400.
const QString encapsulatedPdfSopClass = QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1");

// Renders the object as a greyscale picture in `format`, sized by the processor's viewport, where
// entry 0 gives columns and entry 1 gives rows. It succeeds only when the renderer reports status
// 200.
bool renderPicture(QSharedPointer<DicomObject>& record, const WadoUriRequestProcessor& processor,
                   const QString& format, QByteArray& body)
{
    const QVector<int> viewport = processor.getViewport();
    const int columns = viewport[0];
    const int rows = viewport[1];
    const DicomRenderSettings preset = DicomRenderSettings::greyScale();
    const unsigned int frameNumber = processor.getFrameNumber();
    // Frame number 0 means no frame was asked for, so the whole-object thumbnail overload is used.
    if (frameNumber == 0)
        return ThumbnailRender::getThumbnail(record, body, rows, columns, processor.getAnnotation(),
                                             processor.getWindow(), preset, format, processor.getQuality(),
                                             processor.getRegion()) == 200;
    // Frame information is loaded only for the asked frame, and only when nothing has been loaded
    // yet.
    if (!record->isImageInfoLoaded())
        DicomRenderUtils::loadObjectFrames(record.data(), {static_cast<int>(frameNumber)});
    // Frame numbers count from 1 and `frameCountOf` is at least 1. For example, frame 3 of a
    // two-frame object fails here, and the caller answers 400.
    if (frameNumber > static_cast<unsigned int>(frameCountOf(*record)))
        return false;
    return ThumbnailRender::getThumbnail(record, frameIndexOf(*record, static_cast<int>(frameNumber)), body, rows,
                                         columns, processor.getAnnotation(), processor.getWindow(), preset, format,
                                         processor.getQuality(), processor.getRegion()) == 200;
}

// Gives the raw bytes of the Encapsulated Document element. It returns false when the SOP class
// differs, when the file cannot be opened or parsed, or when the element or its value is missing.
bool readPdf(const DicomObject& record, QByteArray& body)
{
    if (record.getSopClassUid() != encapsulatedPdfSopClass)
        return false;
    QSharedPointer<QIODevice> file(new QFile(record.getFullPath()));
    if (!file->open(QIODevice::ReadOnly))
        return false;
    DcmFileFormat fileFormat;
    DcmQIODeviceInputStream stream(file);
    // `transferInit` and `transferEnd` bracket the stream read, as dcmtk requires for reading a
    // file format from a stream.
    fileFormat.transferInit();
    const OFCondition read = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
    fileFormat.transferEnd();
    if (read.bad())
        return false;
    DcmElement* element = nullptr;
    if (fileFormat.getDataset()->findAndGetElement(DCM_EncapsulatedDocument, element, OFFalse).bad() || !element)
        return false;
    Uint8* bytes = nullptr;
    const Uint32 length = element->getLength();
    if (element->getUint8Array(bytes).bad() || !bytes)
        return false;
    // Copies exactly the element's reported length into the body.
    body = QByteArray(reinterpret_cast<const char*>(bytes), static_cast<int>(length));
    return true;
}

// Gives the stored file unchanged. An empty file counts as a failure, just like a file that cannot
// be opened.
bool readStoredFile(const DicomObject& record, QByteArray& body)
{
    QFile file(record.getFullPath());
    if (!file.open(QIODevice::ReadOnly)) {
        LOG_ERROR(LogRanks::serverCore, -1) << "UriRequestProcessor::retrieveDataset: error loading file";
        return false;
    }
    body = file.readAll();
    return !body.isEmpty();
}

} // namespace

// Checks run in a fixed order: 406 when no acceptable type is found, then 400 when parameters are
// missing or the window is half given, then 404 when a UID is malformed or has no match, and 500
// when the database fails. The query's own UIDs decide the object, so the path parameters go
// unused.
Http::ResponseData UriRequestProcessor::retriveInstances(const Http::Request& request, const PathParameters&)
{
    WadoUriRequestProcessor processor(request);
    // application/dicom is the type when Accept names none. Only these five types can be
    // negotiated.
    processor.setDefaultAcceptType(ContentType::ApplicationDicom,
                                   {ContentType::ApplicationDicom, ContentType::ImageGif, ContentType::ImageJpeg,
                                    ContentType::ImagePng, ContentType::ApplicationPdf});
    bool ok = false;
    const PayloadType payload = processor.selectAcceptType(ok);
    // GIF is a type of the standard but no GIF encoder is built in: refused
    // before the object is looked up and rendered for nothing.
    if (!ok || payload.text() == ContentType::ImageGif)
        return Http::notAcceptable();
    // All four query values are required. The content of the request type is not checked here,
    // only whether it is present.
    if (processor.getRequestType().isEmpty() || processor.getStudyUid().isEmpty() ||
        processor.getSeriesUid().isEmpty() || processor.getObjectUid().isEmpty())
        return Http::badRequest();
    // A window value of exactly 0 counts as absent. For example, center 40 with width 0 is half a
    // window and gets 400, while 0 with 0 means no window was asked for.
    const bool centerGiven = std::fabs(processor.getWindowCenter()) > 1e-12;
    const bool widthGiven = std::fabs(processor.getWindowWidth()) > 1e-12;
    if (centerGiven != widthGiven)
        return Http::badRequest();
    // UIDs that are not UIDs must not reach the look-up, where they could
    // match as patterns.
    if (!isUid(processor.getStudyUid()) || !isUid(processor.getSeriesUid()) || !isUid(processor.getObjectUid()))
        return Http::notFound();

    const QString mediaType = payload.text();
    QSharedPointer<DicomObject> record;
    // False means the lookup itself failed, which gives 500. True with a null record means nothing
    // matched, which gives 404.
    if (!DAOFacade::getDicomObjectWithFullPath(processor.getObjectUid(), record, processor.getSeriesUid(),
                                               processor.getStudyUid()))
        return Http::internalServerError();
    if (!record)
        return Http::notFound();

    QByteArray body;
    bool produced = false;
    if (payload.type == QLatin1String("image"))
        produced = renderPicture(record, processor, payload.subtype, body);
    else if (mediaType == ContentType::ApplicationPdf)
        produced = readPdf(*record, body);
    else
        produced = readStoredFile(*record, body);
    if (!produced)
        return Http::badRequest();
    if (body.isEmpty()) {
        LOG_ERROR(LogRanks::wado, -1) << "UriRequestProcessor::retriveInstances: response body is empty";
        return Http::internalServerError();
    }
    Http::ResponseData answer;
    answer.headers.addHeader(Http::Headers::ContentType, mediaType);
    answer.body = body;
    return answer;
}

} // namespace Wado
