/*
 * Serves the WADO-RS retrieve, metadata, rendered and thumbnail resources at the study, series or
 * instance level. Each handler keeps the same order: it parses the query, negotiates the answer
 * type against its offered list (406 when none fits), and finds the instances on the path, where
 * findPathInstances supplies the failure answer. It then answers a HEAD request with headers only,
 * before any file is read. Instances are turned into parts one at a time, and each list entry is
 * reset once used. A skipped instance or frame turns the status into 206.
 */
#include "dicomweb/wado/WadoResources.h"

#include "core/Log.h"
#include "dicom/dataset/DicomTextCodec.h"
#include "database/archive/DicomObject.h"
#include "dicom/dataset/PersonNameXml.h"
#include "dicomweb/BulkDataJsonUri.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/render/DicomRenderSettings.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/render/ThumbnailRender.h"
#include "dicomweb/wado/WadoInstances.h"
#include "dicomweb/wado/WadoRenderHelpers.h"
#include "dicomweb/wado/WadoRequestProcessor.h"
#include "http-server/Part.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QFileInfo>

#include <sstream>

namespace Wado {

namespace {

// Treats every enumerator from the MPEG-2 main profile syntax to the HEVC Main 10 syntax as video,
// so it relies on those values being contiguous in DCMTK's E_TransferSyntax.
bool isVideo(E_TransferSyntax syntax)
{
    return syntax >= EXS_MPEG2MainProfileAtMainLevel && syntax <= EXS_HEVCMain10ProfileLevel5_1;
}


} // namespace

Http::ResponseData retrieve(const Http::Request& request, const PathParameters& params, Level level,
                            const QString& logPrefix)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentType::ApplicationDicom,
                                   {ContentType::ApplicationDicom, ContentType::ApplicationOctetStream}, payload))
        return Http::notAcceptable();
    const QString typeText = payload.text();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, level, allInstances, instances, failure))
        return failure;

    int status = 200;
    // A HEAD request still gets a fresh boundary in its multipart Content-Type, though no body
    // follows.
    const QString boundary = RequestProcessor::generateBoundary();
    if (isHeadRequest(request))
        return headAnswer(RequestProcessor::wrapMultipartContentType(typeText, boundary));
    QString syntax;
    // The "transfer-syntax" parameter of the negotiated type decides one of three things: files go
    // out as stored, they are converted into `syntax`, or no conversion is possible (Unavailable).
    const SyntaxChoice choice = settleTransferSyntax(payload.parameters.value(QStringLiteral("transfer-syntax")), syntax);
    bool unconverted = false;
    QVector<Http::Part> parts;
    parts.reserve(instances.size());
    for (QSharedPointer<DicomObject>& instance : instances) {
        Http::Part part;
        part.boundary = boundary;
        qint64 length = 0;
        QString partSyntax = syntax;
        // An instance already in the asked syntax is sent from its file, and its Content-Length is
        // the file's size rather than a buffer's.
        if (choice == SyntaxChoice::Stored || instance->getTransferSyntaxUid() == syntax) {
            partSyntax = instance->getTransferSyntaxUid();
            part.filePath = instance->getFullPath();
            length = QFileInfo(part.filePath).size();
        } else {
            // A part in another syntax than the one asked for would be read
            // as the asked one: an instance that cannot be written so is
            // left out, never sent as stored.
            QSharedPointer<DcmFileFormat> file =
                choice == SyntaxChoice::Unavailable ? nullptr : convertInstance(instance, syntax);
            // A converted file whose original syntax is a video one is dropped as well, with the
            // same 206.
            if (!file || isVideo(file->getDataset()->getOriginalXfer())) {
                LOG_WARN(LogRanks::wado, -1) << logPrefix << "change data representation to " << syntax
                                             << " is failed for " << instance->getSopInstanceUid();
                status = 206;
                unconverted = true;
                continue;
            }
            QString error;
            const WriteResult written = writeFile(*file, syntax, part.data, error);
            // A buffer that cannot be opened fails the whole request with 500. A failed write only
            // drops this instance.
            if (written == WriteResult::BufferFailed) {
                LOG_ERROR(LogRanks::wado, -1) << logPrefix << "can't open buffer. Error: " << error;
                return Http::internalServerError();
            }
            if (written == WriteResult::WriteFailed) {
                LOG_WARN(LogRanks::wado, -1) << logPrefix << "change data representation is failed: " << error;
                status = 206;
                unconverted = true;
                continue;
            }
            length = part.data.size();
        }
        addDicomPartHeaders(part.headers, instance->getSopInstanceUid(), partSyntax);
        part.headers.addHeader(Http::Headers::ContentLength, QString::number(length));
        parts.append(std::move(part));
        // Drops the list's reference once the part is built, so the loop keeps no instance past
        // its own part.
        instance.reset();
    }
    // With no part left, the answer is 406 when at least one instance failed conversion, and
    // otherwise 404.
    if (parts.isEmpty())
        return unconverted ? Http::notAcceptable() : Http::notFound();
    return multipartAnswer(status, typeText, boundary, parts);
}

Http::ResponseData metadata(const Http::Request& request, const PathParameters& params, Level level)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentType::ApplicationDicomJson,
                                   {ContentType::ApplicationDicomJson, ContentType::ApplicationDicomXml}, payload))
        return Http::notAcceptable();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, level, allInstances, instances, failure))
        return failure;

    int status = 200;
    const QString typeText = payload.text();
    const QString boundary = RequestProcessor::generateBoundary();
    // XML answers are multipart, with one document per instance, while JSON answers are a single
    // array; so HEAD reports a different Content-Type for each.
    const bool xml = typeText == ContentType::ApplicationDicomXml;
    if (isHeadRequest(request))
        return headAnswer(xml ? RequestProcessor::wrapMultipartContentType(typeText, boundary) : typeText);
    QByteArray json = "[\n";
    bool firstObject = true;
    QVector<Http::Part> parts;
    parts.reserve(instances.size());
    for (QSharedPointer<DicomObject>& instance : instances) {
        DcmFileFormat file;
        // An instance whose file cannot be read is skipped with 206. If every read fails, the
        // answer is still 206, with an empty array or no parts, and not 404.
        if (!DicomRenderUtils::readDcmFileFormat(instance->getFullPath(), file)) {
            status = 206;
            continue;
        }
        // Text values are converted to UTF-8 before either writer runs, whatever character set the
        // file stores.
        DicomTextCodec::convertToUtf8(*file.getDataset());
        std::ostringstream stream;
        if (xml) {
            // remove hands back the detached element, hence the delete; pixel data and
            // encapsulated documents are kept out of the XML document.
            delete file.getDataset()->remove(DCM_PixelData);
            delete file.getDataset()->remove(DCM_EncapsulatedDocument);
            PersonNameXml::prepare(*file.getDataset());
            file.writeXML(stream, DCMTypes::XF_useNativeModel);
            Http::Part part;
            part.boundary = boundary;
            part.headers.addHeader(Http::Headers::ContentType, ContentType::ApplicationDicomXml);
            part.data = QByteArray::fromStdString(stream.str());
            parts.append(std::move(part));
        } else {
            // The JSON writer gets the request's base URL through BulkDataJsonUri, the base from
            // which bulk-data links are built.
            BulkDataJsonUri format(file.getDataset(), processor.baseUrl());
            file.writeJson(stream, format);
            // firstObject puts ",\n" only between objects actually written, so a skipped instance
            // leaves no stray comma: objects A and B give "[\n" A ",\n" B "\n]".
            if (!firstObject)
                json += ",\n";
            firstObject = false;
            json += QByteArray::fromStdString(stream.str());
        }
        instance.reset();
    }
    Http::ResponseData answer;
    answer.code = static_cast<Http::Code>(status);
    if (xml) {
        answer.headers.addHeader(Http::Headers::ContentType,
                                 RequestProcessor::wrapMultipartContentType(typeText, boundary));
        answer.body = std::move(parts);
    } else {
        json += "\n]";
        answer.headers.addHeader(Http::Headers::ContentType, ContentType::ApplicationDicomJson);
        answer.body = json;
    }
    return answer;
}

Http::ResponseData rendered(const Http::Request& request, const PathParameters& params, Level level)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    // No GIF encoder is built in: a GIF is refused before anything is read.
    if (!processor.negotiate(ContentType::ImageJpeg, {ContentType::ImageJpeg, ContentType::ImagePng}, payload))
        return Http::notAcceptable();
    int width = 0, height = 0;
    // The output size is worked out before any instance is looked up; without a viewport it is 0
    // by 0, which keeps each image's own size.
    outputSize(processor.getViewport(), Picture::Rendered, width, height);
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, level, allInstances, instances, failure))
        return failure;

    const QString typeText = payload.text();
    // An instance is one picture in the type asked for, as image viewers and
    // DICOMweb clients open it: its first frame, not a multipart wrapping.
    if (level == Level::Instance) {
        if (isHeadRequest(request))
            return headAnswer(typeText);
        // Takes the first found instance and clears the list; frame numbers count from 1, so 1 is
        // its first frame.
        QSharedPointer<DicomObject> instance = instances.first();
        instances.clear();
        return renderedFrameAnswer(instance, 1, processor, typeText, width, height);
    }
    const QString format = imageFormatOf(typeText);
    // The format, preset and window are worked out once and shared by every frame of every
    // instance.
    const DicomRenderSettings preset = presetFor(processor.getFunction());
    const DicomWindowLevel window = processor.getWindow();
    const QString boundary = RequestProcessor::generateBoundary();
    if (isHeadRequest(request))
        return headAnswer(RequestProcessor::wrapMultipartContentType(typeText, boundary));
    int status = 200;
    QVector<Http::Part> parts;
    parts.reserve(instances.size());
    for (QSharedPointer<DicomObject>& instance : instances) {
        // One instance's decoded frames at a time.
        if (!instance->isImageInfoLoaded())
            DicomRenderUtils::loadObject(instance.data(), true, nullptr, true);
        // frames() holds only decoded frames, so `frame` is a position in that list and not a
        // frame number; a frame that failed to decode simply has no part.
        for (int frame = 0; frame < instance->frames().size(); ++frame) {
            Http::Part part;
            part.boundary = boundary;
            // getThumbnail takes the height before the width.
            if (ThumbnailRender::getThumbnail(instance, frame, part.data, height, width, processor.getAnnotation(),
                                              window, preset, format, processor.getQuality(), QRect()) != 200 ||
                part.data.isEmpty()) {
                // No encoder for the format leaves the picture empty: no part.
                status = 206;
                continue;
            }
            part.headers.addHeader(Http::Headers::ContentType, typeText);
            parts.append(std::move(part));
        }
        instance.reset();
    }
    // Frame failures give 206; no picture at all gives 404, never 406.
    if (parts.isEmpty())
        return Http::notFound();
    return multipartAnswer(status, typeText, boundary, parts);
}

Http::ResponseData thumbnail(const Http::Request& request, const PathParameters& params, Level level)
{
    WadoRequestProcessor processor(request);
    PayloadType payload;
    if (!processor.negotiate(ContentType::ImageJpeg, {ContentType::ImageJpeg}, payload))
        return Http::notAcceptable();
    int width = 0, height = 0;
    outputSize(processor.getViewport(), Picture::Thumbnail, width, height);
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    // Passes 1 where the other resources pass allInstances, as a single picture is returned.
    if (!findPathInstances(params, level, 1, instances, failure))
        return failure;
    if (isHeadRequest(request))
        return headAnswer(payload.text());
    QSharedPointer<DicomObject> instance = instances.first();
    instances.clear();
    // The thumbnail shows the first frame that decodes; no other is needed.
    if (!instance->isImageInfoLoaded())
        DicomRenderUtils::loadObjectFrames(instance.data(), {});
    QByteArray bytes;
    const int status = ThumbnailRender::getThumbnail(instance, bytes, height, width, processor.getAnnotation(),
                                                     processor.getWindow(), presetFor(processor.getFunction()),
                                                     QStringLiteral("jpeg"), processor.getQuality(), QRect());
    // The renderer's status passes straight into the answer, together with the bytes it produced.
    return pictureAnswer(status, payload.text(), bytes);
}

} // namespace Wado
