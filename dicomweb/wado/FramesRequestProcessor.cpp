/*
 * Answers WADO-RS frame requests: the raw pixel data of listed frames, rendered frames, and a
 * thumbnail of one frame. Each route negotiates a type, checks the frame numbers, finds the
 * instance through findPathInstances, and compares the frames with the instance's frame count
 * before the heavy work starts. Pixel data passes through convertInstance and then frameBytes for
 * each frame; rendered pictures and thumbnails pass through ThumbnailRender. Several frames are
 * answered as multipart, one part each, and a frame that fails is left out and turns the status to
 * 206.
 */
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

// Prefix of getFramePixeldata's log lines.
const QString logPrefix = QStringLiteral(" FramesRequestProcessor::getFramePixeldata: ");

// A frame list names each frame once, from 1, in any order; repeats would
// let a short URL ask for any amount of data.
bool isUsableFrameList(const QVector<int>& frames)
{
    // A sorted copy keeps the caller's order for the answer, and sorting puts any repeat next to
    // its twin, where adjacent_find finds it. For example, 3,1,3 sorts to 1,3,3 and is refused; an
    // empty list is refused too.
    QVector<int> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.isEmpty() || sorted.first() < 1)
        return false;
    return std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
}

// Called only on lists that passed isUsableFrameList, so the list is never empty and max_element
// never returns end.
int highestFrame(const QVector<int>& frames) { return *std::max_element(frames.begin(), frames.end()); }

// The number of frames of a stored instance, read without its pixel data; 0
// when the file cannot be read.
qint64 storedFrameCount(const DicomObject& instance)
{
    DcmFileFormat file;
    if (!DicomRenderUtils::readDcmFileFormat(instance.getFullPath(), file))
        return 0;
    DcmDataset* dataset = file.getDataset();
    // Without Pixel Data there are no frames, so any frame number is past the end.
    if (!dataset->tagExists(DCM_PixelData))
        return 0;
    // A single-frame image has no Number of Frames: it has frame 1.
    Sint32 count = 1;
    // An absent or unreadable Number of Frames counts as one frame; OFFalse keeps the search to
    // the top level of the data set.
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, count, 0, OFFalse).bad())
        return 1;
    return count;
}

} // namespace

Http::ResponseData FramesRequestProcessor::getFramePixeldata(const Http::Request& request,
                                                             const PathParameters& params)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    // Octet-stream is the default when Accept names nothing; the three image types can also be
    // negotiated.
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

    // The list is cleared once its first entry is taken, so this instance holds the only reference
    // and can be released early.
    QSharedPointer<DicomObject> instance = instances.first();
    instances.clear();
    // For example, frames 1,5 on a three-frame instance give 5 > 3 and a 400 before any
    // conversion; an unreadable file counts 0 frames and also gives 400.
    if (highestFrame(frames) > storedFrameCount(*instance))
        return Http::badRequest(QStringLiteral("A frame number is past the last frame of the instance."));
    const QString boundary = RequestProcessor::generateBoundary();
    // HEAD answers with the multipart type alone, before the conversion.
    if (isHeadRequest(request))
        return headAnswer(RequestProcessor::wrapMultipartContentType(typeText, boundary));

    // Frames are pixel data, never whole files: without a syntax (or with
    // "*", the server's choice) they come uncompressed, as DICOMweb clients
    // and viewers read them.
    QString syntax;
    const SyntaxChoice choice = settleTransferSyntax(payload.parameters.value(QStringLiteral("transfer-syntax")), syntax);
    if (choice == SyntaxChoice::Unavailable)
        return Http::notAcceptable();
    if (choice == SyntaxChoice::Stored)
        syntax = defaultTransferSyntax;
    QSharedPointer<DcmFileFormat> file = convertInstance(instance, syntax);
    // The instance is not needed after the conversion and is released here.
    instance.reset();
    if (!file) {
        LOG_WARN(LogRanks::wado, -1) << logPrefix << "change data representation is failed";
        return Http::notAcceptable();
    }
    DcmDataset* dataset = file->getDataset();
    // The target syntax is read from the settled text, the same text that each octet-stream part
    // names in its type.
    const E_TransferSyntax target = DcmXfer(syntax.toLatin1().constData()).getXfer();
    // Only octet-stream parts name their transfer syntax, as in "application/octet-stream;
    // transfer-syntax=" followed by the UID; image types are given bare.
    const QString partType = typeText == ContentType::ApplicationOctetStream
                                 ? QStringLiteral("%1; transfer-syntax=%2").arg(typeText, syntax)
                                 : typeText;
    // One part per frame, each with its own type, as clients split them.
    int status = 200;
    QVector<Http::Part> parts;
    parts.reserve(frames.size());
    for (int number : frames) {
        Http::Part part;
        part.boundary = boundary;
        QString error;
        if (!frameBytes(dataset, target, number, part.data, error)) {
            LOG_WARN(LogRanks::wado, -1) << logPrefix << "can't find selected frame in dataset. Error: " << error;
            status = 206;
            continue;
        }
        part.headers.addHeader(Http::Headers::ContentType, partType);
        parts.append(std::move(part));
    }
    // When every frame fails, the answer is 404 rather than an empty multipart.
    if (parts.isEmpty())
        return Http::notFound();
    return multipartAnswer(status, typeText, boundary, parts);
}

Http::ResponseData FramesRequestProcessor::getFrameRender(const Http::Request& request, const PathParameters& params)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    // JPEG is the default, and PNG is the only other choice.
    if (!processor.negotiate(ContentType::ImageJpeg, {ContentType::ImageJpeg, ContentType::ImagePng}, payload))
        return Http::notAcceptable();
    int width = 0, height = 0;
    // The output size comes from the viewport parameter, sized for a rendered picture.
    outputSize(processor.getViewport(), Picture::Rendered, width, height);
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
    // Every instance found is checked before any rendering, so one instance that is too short
    // refuses the whole request.
    for (const QSharedPointer<DicomObject>& instance : instances) {
        if (highestFrame(frames) > storedFrameCount(*instance))
            return Http::badRequest(QStringLiteral("A frame number is past the last frame of the instance."));
    }
    // One frame is one picture in the type asked for; several, which no
    // single-frame format holds, are one part each.
    if (frames.size() == 1) {
        if (isHeadRequest(request))
            return headAnswer(typeText);
        // For one frame, only the first instance is rendered, as a single picture.
        QSharedPointer<DicomObject> instance = instances.first();
        instances.clear();
        return renderedFrameAnswer(instance, frames.first(), processor, typeText, width, height);
    }
    if (isHeadRequest(request))
        return headAnswer(RequestProcessor::wrapMultipartContentType(typeText, boundary));
    int status = 200;
    QVector<Http::Part> parts;
    parts.reserve(frames.size());
    for (QSharedPointer<DicomObject>& instance : instances) {
        // Frame data is loaded only for the requested frames, and only when it is not already
        // loaded.
        if (!instance->isImageInfoLoaded())
            DicomRenderUtils::loadObjectFrames(instance.data(), frames);
        // A frame that did not decode fails alone.
        if (instance->frames().isEmpty()) {
            status = 206;
            continue;
        }
        for (int number : frames) {
            Http::Part part;
            part.boundary = boundary;
            // A negative index means the loaded frames do not hold this number; that frame alone
            // fails, with 206.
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
        // Each instance is released as soon as its parts are built.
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
    outputSize(processor.getViewport(), Picture::Thumbnail, width, height);
    bool isNumber = false;
    // The path holds one frame number in base 10; a list such as "1,2" fails toInt and gets 400.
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
    // Checked after loading, against the loaded count: a frame past it gives 400, as does an
    // instance whose frames did not load.
    if (instance->frames().isEmpty() || number > frameCountOf(*instance))
        return Http::badRequest();
    if (isHeadRequest(request))
        return headAnswer(payload.text());
    QByteArray bytes;
    // The frame number becomes an index into the loaded frames, and pictureAnswer receives the
    // renderer's status code.
    const int status = ThumbnailRender::getThumbnail(instance, frameIndexOf(*instance, number), bytes, height, width,
                                                     processor.getAnnotation(), processor.getWindow(),
                                                     presetFor(processor.getFunction()), QStringLiteral("jpeg"),
                                                     processor.getQuality(), QRect());
    return pictureAnswer(status, payload.text(), bytes);
}

} // namespace Wado
