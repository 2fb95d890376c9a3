/*
 * Answers WADO-RS instance-level routes. Retrieval, metadata, rendering and thumbnails go straight
 * to shared helpers at instance level. The three bulk routes share bulkValues, which reads each
 * found instance's file, takes the stored bytes of one attribute, and answers one part per
 * instance. A missing attribute gives 404 for bulk data and for a single tag, but only 206 for
 * pixel data.
 */
#include "dicomweb/wado/InstanceRequestProcessor.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/render/DicomRenderUtils.h"
#include "dicomweb/wado/WadoInstances.h"
#include "dicomweb/wado/WadoRequestProcessor.h"
#include "http-server/Part.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

namespace Wado {

namespace {

// Which bulk route is served; it decides the offered types, the attribute, and how a missing
// attribute is answered.
enum class BulkResource { Bulkdata, BulkTag, Pixeldata };

// Bulk data, one attribute by tag, and pixel data share one road; they
// differ in the types they offer, in the attribute, and in how an instance
// without it is answered.
Http::ResponseData bulkValues(const Http::Request& request, const PathParameters& params, BulkResource resource)
{
    WadoRequestProcessor processor(request);
    // Only pixel data offers image types; the other two routes answer octet-stream alone.
    const QStringList offered = resource == BulkResource::Pixeldata
                                    ? QStringList{ContentType::ImageJpeg, ContentType::ImageGif, ContentType::ImagePng,
                                                  ContentType::ApplicationOctetStream}
                                    : QStringList{ContentType::ApplicationOctetStream};
    PayloadType payload;
    if (!processor.negotiate(ContentType::ApplicationOctetStream, offered, payload))
        return Http::notAcceptable();
    const QString typeText = payload.text();
    QVector<QSharedPointer<DicomObject>> instances;
    Http::ResponseData failure;
    if (!findPathInstances(params, Level::Instance, allInstances, instances, failure))
        return failure;

    DcmTagKey tag = DCM_PixelData;
    if (resource == BulkResource::BulkTag) {
        const QString text = params.value(tagParamUid);
        // The tag is read from eight hex digits, group first: "7FE00010" gives (7FE0,0010). A half
        // that is not hex reads as 0.
        tag = DcmTagKey(static_cast<Uint16>(text.leftRef(4).toUInt(nullptr, 16)),
                        static_cast<Uint16>(text.rightRef(4).toUInt(nullptr, 16)));
    }
    int status = 200;
    const QString boundary = RequestProcessor::generateBoundary();
    // HEAD is answered before any file is read.
    if (isHeadRequest(request))
        return headAnswer(RequestProcessor::wrapMultipartContentType(typeText, boundary));
    QVector<Http::Part> parts;
    for (QSharedPointer<DicomObject>& instance : instances) {
        DcmFileFormat file;
        // An unreadable file drops that instance and turns the answer into 206.
        if (!DicomRenderUtils::readDcmFileFormat(instance->getFullPath(), file)) {
            status = 206;
            continue;
        }
        DcmDataset* dataset = file.getDataset();
        DcmElement* element = nullptr;
        // OFFalse limits the search to the top level of the data set.
        if (dataset->findAndGetElement(tag, element, OFFalse).bad() || !element) {
            switch (resource) {
            case BulkResource::Bulkdata:
                LOG_WARN(LogRanks::wado, -1) << "InstanceRequestProcessor::getInstancesBulkdata: PixelData is not found";
                return Http::notFound();
            case BulkResource::BulkTag:
                LOG_WARN(LogRanks::wado, -1)
                    << "InstanceRequestProcessor (getInstancesBulkdataURI): DICOM tag "
                    << QStringLiteral("(%1; %2)").arg(tag.getGroup(), 0, 16).arg(tag.getElement(), 0, 16)
                    << " is not found";
                return Http::notFound();
            case BulkResource::Pixeldata:
                LOG_WARN(LogRanks::wado, -1)
                    << "InstanceRequestProcessor::getInstancesPixeldata: PixelData is not found";
                status = 206;
                continue;
            }
        }
        // A tag other than Pixel Data gets 400, and only after it has been found in an instance.
        if (resource == BulkResource::BulkTag && tag != DCM_PixelData) {
            LOG_WARN(LogRanks::wado, -1) << "InstanceRequestProcessor (getInstancesBulkdataURI): DICOM tag "
                                         << QStringLiteral("(%1; %2)").arg(tag.getGroup(), 0, 16).arg(tag.getElement(), 0, 16)
                                         << " is not pixeldata type";
            return Http::badRequest();
        }
        Http::Part part;
        part.boundary = boundary;
        // The value's bytes as stored, in the file's own transfer syntax.
        storedValueBytes(element, dataset->getCurrentXfer(), part.data);
        // An empty value is dropped for pixel data and for a single tag, but kept as an empty part
        // for bulk data.
        if (part.data.isEmpty() && resource != BulkResource::Bulkdata)
            continue;
        // Pixel data parts carry the negotiated type; the other routes always use octet-stream.
        part.headers.addHeader(Http::Headers::ContentType,
                               resource == BulkResource::Pixeldata ? typeText : ContentType::ApplicationOctetStream);
        parts.append(std::move(part));
    }
    // An answer with no parts at all gives 404.
    if (parts.isEmpty())
        return Http::notFound();
    return multipartAnswer(status, typeText, boundary, parts);
}

} // namespace

Http::ResponseData InstanceRequestProcessor::getInstances(const Http::Request& request, const PathParameters& params)
{
    return retrieve(request, params, Level::Instance, QStringLiteral("StudiesRequestProcessor::getStudy: "));
}

Http::ResponseData InstanceRequestProcessor::getInstancesMetadata(const Http::Request& request,
                                                                  const PathParameters& params)
{
    return metadata(request, params, Level::Instance);
}

Http::ResponseData InstanceRequestProcessor::getInstancesRender(const Http::Request& request,
                                                                const PathParameters& params)
{
    return rendered(request, params, Level::Instance);
}

Http::ResponseData InstanceRequestProcessor::getInstancesThumbnail(const Http::Request& request,
                                                                   const PathParameters& params)
{
    return thumbnail(request, params, Level::Instance);
}

Http::ResponseData InstanceRequestProcessor::getInstancesBulkdata(const Http::Request& request,
                                                                  const PathParameters& params)
{
    return bulkValues(request, params, BulkResource::Bulkdata);
}

Http::ResponseData InstanceRequestProcessor::getInstancesBulkdataURI(const Http::Request& request,
                                                                     const PathParameters& params)
{
    return bulkValues(request, params, BulkResource::BulkTag);
}

Http::ResponseData InstanceRequestProcessor::getInstancesPixeldata(const Http::Request& request,
                                                                   const PathParameters& params)
{
    return bulkValues(request, params, BulkResource::Pixeldata);
}

} // namespace Wado
