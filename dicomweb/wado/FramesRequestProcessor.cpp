#include "dicomweb/wado/FramesRequestProcessor.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/ThumbnailRender.h"
#include "dicomweb/wado/WadoInstances.h"
#include "dicomweb/wado/WadoRenderHelpers.h"
#include "dicomweb/wado/WadoRequestProcessor.h"
#include "http-server/Part.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>

namespace Wado {

namespace {

const QString logPrefix = QStringLiteral(" FramesRequestProcessor::getFramePixeldata: ");

// A frame list must hold at least one number and never go down.
bool isUsableFrameList(const QVector<int>& frames)
{
    return !frames.isEmpty() && std::is_sorted(frames.begin(), frames.end());
}


} // namespace

Http::ResponseData FramesRequestProcessor::getFramePixeldata(const Http::Request& request,
                                                             const PathParameters& params)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentType::ApplicationOctetStream,
                                   {ContentType::ImageJpeg, ContentType::ImageGif, ContentType::ImagePng,
                                    ContentType::ApplicationOctetStream}, payload))
        return Http::notAcceptable();
    const QString typeText = payload.text();
    const QVector<int> frames = WadoRequestProcessor::parseFrameQuery(params.value(frameParamUid));
    if (!isUsableFrameList(frames))
        return Http::badRequest();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, Level::Instance, allInstances, instances, failure))
        return failure;

    int status = 200;
    const QString boundary = RequestProcessor::generateBoundary();
    // Frames are pixel data, never whole files: without a syntax (or with
    // "*", the server's choice) they come uncompressed, as DICOMweb clients
    // and viewers read them.
    QString syntax = settleTransferSyntax(payload.parameters.value(QStringLiteral("transfer-syntax")));
    if (syntax.isEmpty())
        syntax = QStringLiteral("1.2.840.10008.1.2.1");
    QVector<Http::Part> parts;
    for (QSharedPointer<DicomObject>& instance : instances) {
        Http::Part part;
        part.boundary = boundary;
        addDicomPartHeaders(part.headers, instance->getSopInstanceUid());
        QSharedPointer<DcmFileFormat> file = convertInstance(instance, syntax);
        if (!file) {
            LOG_WARN(LogRanks::wado, -1) << logPrefix << "change data representation is failed";
            status = 206;
            continue;
        }
        DcmDataset* dataset = file->getDataset();
        // A single-frame image has no Number of Frames: it has frame 1.
        Sint32 frameCount = 1;
        const OFCondition counted = dataset->findAndGetSint32(DCM_NumberOfFrames, frameCount, 0, OFFalse);
        if (counted.bad() && (counted != EC_TagNotFound || !dataset->tagExists(DCM_PixelData))) {
            LOG_WARN(LogRanks::wado, -1) << logPrefix << "can't find element in dataset. Error: " << counted.text();
            status = 206;
            continue;
        }
        if (counted.bad())
            frameCount = 1;
        const E_TransferSyntax target = DcmXfer(syntax.toLatin1().constData()).getXfer();
        for (int number : frames) {
            if (number > frameCount) {
                LOG_WARN(LogRanks::wado, -1) << logPrefix << "selected frame is more than number of available frames: "
                                             << number << "/" << frameCount;
                status = 206;
                continue;
            }
            QString error;
            if (!frameBytes(dataset, target, number, part.data, error)) {
                LOG_WARN(LogRanks::wado, -1) << logPrefix << "can't find selected frame in dataset. Error: " << error;
                status = 206;
            }
        }
        parts.append(std::move(part));
        instance.reset();
    }
    if (parts.isEmpty())
        return Http::notFound();
    return multipartAnswer(status, typeText, boundary, parts);
}

Http::ResponseData FramesRequestProcessor::getFrameRender(const Http::Request& request, const PathParameters& params)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentType::ImageJpeg, {ContentType::ImageJpeg, ContentType::ImagePng}, payload))
        return Http::notAcceptable();
    int width = 0, height = 0;
    outputSize(processor.getViewport(), width, height);
    const QVector<int> frames = WadoRequestProcessor::parseFrameQuery(params.value(frameParamUid));
    if (!isUsableFrameList(frames))
        return Http::badRequest();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, Level::Instance, allInstances, instances, failure))
        return failure;

    const QString typeText = payload.text();
    const QString format = imageFormatOf(typeText);
    const DicomRenderSettings preset = presetFor(processor.getFunction());
    const QString boundary = RequestProcessor::generateBoundary();
    int status = 200;
    QVector<Http::Part> parts;
    parts.reserve(frames.size());
    for (QSharedPointer<DicomObject>& instance : instances) {
        if (!instance->isImageInfoLoaded())
            DicomRenderUtils::loadObjectFrames(instance.data(), frames);
        // Numbers name the instance's frames; one that did not decode fails
        // alone.
        if (instance->frames().isEmpty() || frames.last() > frameCountOf(*instance)) {
            status = 206;
            continue;
        }
        for (int number : frames) {
            Http::Part part;
            part.boundary = boundary;
            const int index = frameIndexOf(*instance, number);
            if (index < 0 ||
                ThumbnailRender::getThumbnail(instance, index, part.data, height, width,
                                              processor.getAnnotation(), processor.getWindow(), preset, format,
                                              processor.getQuality(), QRect()) != 200) {
                status = 206;
                continue;
            }
            part.headers.addHeader(Http::Headers::ContentType, typeText);
            parts.append(std::move(part));
        }
        instance.reset();
    }
    return multipartAnswer(status, typeText, boundary, parts);
}

Http::ResponseData FramesRequestProcessor::getFrameThumbnail(const Http::Request& request,
                                                             const PathParameters& params)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentTypes::ImageJpeg, {ContentTypes::ImageJpeg}, payload))
        return Http::notAcceptable();
    int width = 0, height = 0;
    outputSize(processor.getViewport(), width, height);
    bool isNumber = false;
    const int number = params.value(frameParamUid).toInt(&isNumber, 10);
    if (!isNumber || number < 1)
        return Http::badRequest();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, Level::Instance, 1, instances, failure))
        return failure;
    QSharedPointer<DicomObject> instance = instances.first();
    instances.clear();
    if (!instance->isImageInfoLoaded())
        DicomRenderUtils::loadObjectFrames(instance.data(), {number});
    if (instance->frames().isEmpty() || number > frameCountOf(*instance))
        return Http::badRequest();
    QByteArray bytes;
    const int status = ThumbnailRender::getThumbnail(instance, frameIndexOf(*instance, number), bytes, height, width,
                                                     processor.getAnnotation(), processor.getWindow(),
                                                     presetFor(processor.getFunction()), QStringLiteral("jpeg"),
                                                     processor.getQuality(), QRect());
    return pictureAnswer(status, payload.text(), bytes);
}

} // namespace Wado
