/*
 * Answers requests about one stored DICOM instance, picked from the route parameters.
 * getDicomObject chooses by the Accept header. For PNG or JPEG it renders the first frame through
 * renderFirstFrame, optionally fits it onto a canvas and annotates it. For JSON it serializes the
 * database record, and for DICOM it streams the stored file. getDicomTags loads the file through
 * loadFile and answers the toolkit's XML, with a charset when the Specific Character Set maps to
 * one. getObjectPayload serves an encapsulated PDF or the first video fragment, cut to the Range
 * header through payloadWindow, cutWindow and payloadAnswer. findObject and loadFile are the
 * lookup and load steps the handlers share.
 */
#include "admin/ObjectsRequestProcessor.h"

#include "database/archive/ArchiveSerializers.h"
#include "admin/SeriesRequestProcessor.h"
#include "admin/StudiesRequestProcessor.h"
#include "core/Log.h"
#include "database/DAOFacade.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicomweb/render/AnnotationDrawer.h"
#include "dicomweb/render/RenderUtils.h"
#include "dicomweb/render/ThumbnailRender.h"
#include "http-server/Range.h"
#include "http-server/StaticResourcesMiddleware.h"

#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcpixel.h>
#include <dcmtk/dcmdata/dcpixseq.h>
#include <dcmtk/dcmdata/dcpxitem.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QUrlQuery>

#include <limits>
#include <memory>
#include <sstream>

namespace {

// getObjectPayload tests this SOP class before any transfer syntax, so an object matching it is
// answered as a PDF whatever its transfer syntax; the three syntaxes below only choose a video
// type.
const QString EncapsulatedPdfStorage = QStringLiteral("1.2.840.10008.5.1.4.1.1.104.1");
const QString Mpeg2MainProfile = QStringLiteral("1.2.840.10008.1.2.4.100");
const QString Mpeg4HighProfile = QStringLiteral("1.2.840.10008.1.2.4.102");
const QString Mpeg4BdHighProfile = QStringLiteral("1.2.840.10008.1.2.4.103");
// Values longer than this stay in the file until asked for.
const Uint32 MaxReadLength = 4096;

// Takes the answer by value and hands it back with the type added, so a caller can pass a fresh
// ResponseData and assign the result in one step.
Http::ResponseData withType(Http::ResponseData answer, const QString& type)
{
    answer.headers.addHeader(Http::Headers::ContentType, type);
    return answer;
}

// The record of the object named by the path: false with the answer on a
// database failure or when there is none. Both UIDs empty: by the SOP
// Instance UID alone.
bool findObject(const AdminParams& params, const QString& seriesUid, const QString& studyUid,
                QSharedPointer<DicomObject>& object, Http::ResponseData& answer)
{
    // The facade's false means the query failed (500); true with a null object means no record
    // (404). So the null test must come after the call's result, never stand in for it.
    if (!DAOFacade::getDicomObjectWithFullPath(params.value(objectParamObjectUid()), object, seriesUid, studyUid)) {
        answer = Http::internalServerError();
        return false;
    }
    if (!object) {
        answer = Http::notFound();
        return false;
    }
    return true;
}

// The stored file parsed without its long values, which stay readable from
// the open file. `who` starts the warning lines.
bool loadFile(const QString& path, DcmFileFormat& fileFormat, const QString& who)
{
    QSharedPointer<QFile> file(new QFile(path));
    if (!file->open(QIODevice::ReadOnly)) {
        LOG_WARN(LogRanks::http, -1) << who << " error opening file " << path << ": " << file->errorString();
        return false;
    }
    DcmQIODeviceInputStream stream(file);
    // EXS_Unknown lets the toolkit detect the transfer syntax from the stream, EGL_noChange keeps
    // group length elements as read, and MaxReadLength leaves larger values unloaded.
    const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, MaxReadLength);
    if (condition.bad()) {
        LOG_WARN(LogRanks::http, -1) << who << " error loading file " << path << ": " << condition.text();
        return false;
    }
    return true;
}

// Maps a Specific Character Set defined term to the charset name put in Content-Type; any term not
// in the table gives an empty string, and the caller then sends no charset. A multi-valued
// attribute comes back joined with a backslash, for example "ISO_IR 100\ISO_IR 192", matches no
// key and so also gives none.
QString charsetName(const QString& specificCharacterSet)
{
    static const QHash<QString, QString> table{
        {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 109", "ISO-8859-3"},
        {"ISO_IR 110", "ISO-8859-4"}, {"ISO_IR 144", "ISO-8859-5"}, {"ISO_IR 127", "ISO-8859-6"},
        {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 138", "ISO-8859-8"}, {"ISO_IR 148", "ISO-8859-9"},
        {"ISO_IR 192", "UTF-8"},      {"Windows-1251", "Windows-1251"}};
    // Every other defined term (code extensions, Thai, Japanese, Chinese)
    // has no single charset name.
    return table.value(specificCharacterSet);
}

// The part of a payload of `size` bytes that the range asks for. A range
// without a first position is the last bytes; a first position past the end
// cannot be answered.
bool payloadWindow(const Http::Range& range, qint64 size, qint64& first, qint64& last)
{
    // Without a Range header the window is the whole payload: size 1000 gives first 0 and last
    // 999. A zero-length payload yields false, which the caller answers as 416 with size 0.
    if (!range.isRequested()) {
        first = 0;
        last = size - 1;
        return size > 0;
    }
    return range.resolve(size, first, last);
}

// One answer holds less than 2 GiB: a longer window is cut, and the client
// asks for the rest by its content range.
bool cutWindow(qint64 first, qint64& last)
{
    // most is 2147483647. Example: first 0 and last 2999999999 span 3000000000 bytes, so last
    // becomes 2147483646 and the answer carries 2147483647 bytes.
    const qint64 most = std::numeric_limits<int>::max();
    if (last - first + 1 <= most)
        return false;
    last = first + most - 1;
    return true;
}

Http::ResponseData payloadAnswer(const Http::Range& range, const QString& type, QByteArray bytes, qint64 first,
                                 qint64 last, qint64 size)
{
    Http::ResponseData answer;
    // 206 when the client sent a range or the window was cut short of the payload, otherwise 200.
    // A whole 500-byte payload with no Range gives 200 with "bytes 0-499/500". Content-Range is
    // sent in both cases.
    answer.code = range.isRequested() || last - first + 1 < size ? Http::PartialContent : Http::Ok;
    answer.headers.addHeader(Http::Headers::ContentType, type);
    answer.headers.addHeader(QStringLiteral("accept-ranges"), QStringLiteral("bytes"));
    answer.headers.addHeader(Http::Headers::ContentRange,
                             QStringLiteral("bytes %1-%2/%3").arg(first).arg(last).arg(size));
    answer.body = bytes;
    return answer;
}

// "AARRGGBB" in hexadecimal; false when a part is missing or not a number.
bool parseBackgroundColor(const QString& text, QColor& color)
{
    // Pairs are read at offsets 0, 2, 4 and 6 as alpha, red, green, blue: "80FF0000" gives alpha
    // 128, red 255, green 0 and blue 0. Fewer than eight characters leave an empty or short pair
    // whose parse fails; characters past the eighth are ignored.
    int parts[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        parts[i] = text.mid(i * 2, 2).toInt(&ok, 16);
        if (!ok)
            return false;
    }
    color = QColor::fromRgb(parts[1], parts[2], parts[3], parts[0]);
    return true;
}

// The object's first frame as a PNG or JPEG picture, optionally scaled onto a
// canvas and annotated.
Http::ResponseData processImageGetRequest(const QUrl& url, const QString& objectUid, const QString& format)
{
    // Looks the object up by its SOP Instance UID alone, since both series and study UIDs are
    // passed empty.
    QSharedPointer<DicomObject> object;
    if (!DAOFacade::getDicomObjectWithFullPath(objectUid, object, QString(), QString()))
        return Http::internalServerError();
    if (!object)
        return Http::notFound();
    QImage picture;
    Http::ResponseData answer;
    if (!renderFirstFrame(object.data(), format, picture, answer))
        return answer;

    // referenceSize is the picture's size before any border is added. drawRightRuler gets that
    // size rather than the canvas size, so a border does not count as image area.
    const QUrlQuery query(url);
    QSize referenceSize = picture.size();
    // Resizing happens only when both cols and rows are present; one of them alone is ignored. A
    // value that is not a base-10 integer gives 400 with an empty message.
    if (query.hasQueryItem(QStringLiteral("cols")) && query.hasQueryItem(QStringLiteral("rows"))) {
        bool colsOk = false;
        bool rowsOk = false;
        int cols = query.queryItemValue(QStringLiteral("cols")).toInt(&colsOk, 10);
        int rows = query.queryItemValue(QStringLiteral("rows")).toInt(&rowsOk, 10);
        if (!colsOk || !rowsOk)
            return Http::badRequest(QString());
        QColor background(Qt::black);
        // The parameter is read under the name "backgroung-color", fully decoded. When it is
        // absent or empty the canvas stays black; a value that fails parseBackgroundColor gives
        // 400.
        const QString colorText = query.queryItemValue(QStringLiteral("backgroung-color"), QUrl::FullyDecoded);
        if (!colorText.isEmpty() && !parseBackgroundColor(colorText, background))
            return Http::badRequest(QString());
        // The canvas is allocated at the asked size: the same bound as the
        // rendered pictures of DICOMweb keeps a request from exhausting memory.
        cols = qMin(cols, ThumbnailRender::maxOutputSide);
        rows = qMin(rows, ThumbnailRender::maxOutputSide);
        bool ok = false;
        // The picture is first fitted inside cols by rows keeping its aspect ratio, then placed on
        // a canvas of exactly cols by rows filled with the background.
        picture = RenderUtils::makeThumbnailWithKeepingAspectRatio(picture, cols, rows, ok);
        if (!ok)
            return Http::internalServerError();
        referenceSize = picture.size();
        picture = RenderUtils::makeThumbnailWithBorder(picture, cols, rows, background, ok);
        if (!ok)
            return Http::internalServerError();
    }

    // Only a value equal to "true" in any letter case turns annotations on. The ruler is left out
    // when the object has no series or its modality is "US".
    if (query.queryItemValue(QStringLiteral("add-annotations")).compare(QLatin1String("true"), Qt::CaseInsensitive)
        == 0) {
        AnnotationDrawer drawer;
        drawer.drawDescriptions(object.data(), picture);
        drawer.drawCube(object.data(), picture);
        drawer.drawLetters(object.data(), picture);
        if (object->getSeries() && object->getSeries()->getModality() != QLatin1String("US"))
            drawer.drawRightRuler(object.data(), referenceSize, picture);
    }

    return pictureAnswer(picture, format);
}

} // namespace

// Encodes through QImage::save, with the format string as the Qt image format name. The content
// type carries a charset parameter even though the body is binary.
Http::ResponseData pictureAnswer(const QImage& picture, const QString& format)
{
    QByteArray encoded;
    if (!picture.isNull()) {
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, format.toLatin1().constData());
    }
    Http::ResponseData answer = withType(Http::ResponseData(), QStringLiteral("image/%1; charset=UTF-8").arg(format));
    answer.body = encoded;
    return answer;
}

// Maps the renderer's result to three outcomes: Rendered returns true; RenderError sets a picture
// answer with an empty body; any other result sets 500.
bool renderFirstFrame(DicomObject* object, const QString& format, QImage& picture, Http::ResponseData& answer)
{
    switch (RenderUtils::makeThumbnailWithKeepingAspectRatio(object, picture, DicomWindowLevel(0, 0),
                                                             DicomRenderSettings::greyScale())) {
    case RenderUtils::Rendered:
        return true;
    case RenderUtils::RenderError:
        answer = pictureAnswer(QImage(), format);
        return false;
    default:
        answer = Http::internalServerError();
        return false;
    }
}

// The static local builds the name once, and every caller shares that one QString.
const QString& objectParamObjectUid()
{
    static const QString name = QStringLiteral("object-uid");
    return name;
}

// Accept is matched against JSON, DICOM, PNG and JPEG. Each form has its own branch, and the DICOM
// branch is reached last. An unmatched Accept gets 406 listing the four forms.
Http::ResponseData ObjectsRequestProcessor::getDicomObject(const Http::Request& request, const AdminParams& params)
{
    const QStringList offered{ContentTypes::ApplicationJSon, ContentTypes::ApplicationDicom, ContentTypes::ImagePng,
                              ContentTypes::ImageJpeg};
    const QString type = Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept), offered);
    const QString uid = params.value(objectParamObjectUid());
    if (type == ContentTypes::ImagePng)
        return processImageGetRequest(request.url, uid, QStringLiteral("png"));
    if (type == ContentTypes::ImageJpeg)
        return processImageGetRequest(request.url, uid, QStringLiteral("jpeg"));
    if (type == ContentTypes::ApplicationJSon) {
        DicomObject* object = nullptr;
        if (!DAOFacade::getDicomObject(uid, object))
            return Http::internalServerError();
        if (!object)
            return Http::notFound();
        // The facade hands back a raw pointer; the unique_ptr deletes the record when the function
        // returns, after serialization.
        const std::unique_ptr<DicomObject> owned(object);
        return Http::json(DicomObjectSerializer::serializeDicomObject(object));
    }
    if (type != ContentTypes::ApplicationDicom)
        return AdminRequest::notAcceptable({ContentTypes::ApplicationJSon, ContentTypes::ApplicationDicom,
                                            ContentTypes::ImageJpeg, ContentTypes::ImagePng});

    QSharedPointer<DicomObject> object;
    Http::ResponseData answer;
    if (!findObject(params, QString(), QString(), object, answer))
        return answer;
    const QString path = object->getFullPath();
    auto file = std::make_shared<QFile>(path);
    // An empty path is refused before opening. The file is opened unbuffered because
    // FileBodyWriter reads it in windows and sends it from byte 0 to its size at send time.
    if (path.isEmpty() || !file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        LOG_WARN(LogRanks::http, -1) << "InstanceRequestProcessor: can not open object " << uid << " with path "
                                     << path;
        return Http::internalServerError();
    }
    answer = withType(Http::ResponseData(), ContentTypes::ApplicationDicom);
    answer.headers.setHeader(Http::Headers::ContentDisposition, QStringLiteral("filename=\"object_%1\"").arg(uid));
    // Sent from the open file a window at a time.
    answer.body = Http::ResponseBody(std::make_unique<Http::FileBodyWriter>(file, 0, file->size()));
    return answer;
}

Http::ResponseData ObjectsRequestProcessor::getDicomTags(const Http::Request&, const AdminParams& params)
{
    QSharedPointer<DicomObject> object;
    Http::ResponseData answer;
    // The series and study UIDs from the route narrow the lookup, so an object UID under another
    // series or study gets 404.
    if (!findObject(params, params.value(seriesParamSeriesUid), params.value(StudySerializer::studyParamStudyUid),
                    object, answer))
        return answer;
    const QString who = QStringLiteral("ObjectsRequestProcessor::getDicomTags:");
    DcmFileFormat fileFormat;
    if (!loadFile(object->getFullPath(), fileFormat, who))
        return Http::internalServerError();
    std::ostringstream xml;
    const OFCondition written = fileFormat.writeXML(xml, 0);
    if (written.bad()) {
        LOG_WARN(LogRanks::http, -1) << "ObjectsRequestProcessor::getDicomTags: writing XML failed. Error: "
                                     << written.text();
        return Http::internalServerError();
    }
    // Example: Specific Character Set "ISO_IR 192" gives "application/dicom+xml; charset=UTF-8". A
    // missing attribute or an unmapped term leaves the bare type.
    QString type = ContentTypes::ApplicationDicomXml;
    OFString characterSet;
    if (fileFormat.getDataset()->findAndGetOFStringArray(DCM_SpecificCharacterSet, characterSet, OFFalse).good()) {
        const QString name = charsetName(QString::fromLatin1(characterSet.c_str()));
        if (!name.isEmpty())
            type += QStringLiteral("; charset=%1").arg(name);
    }
    const std::string text = xml.str();
    answer = withType(Http::ResponseData(), type);
    answer.body = QByteArray(text.data(), static_cast<int>(text.size()));
    return answer;
}

Http::ResponseData ObjectsRequestProcessor::getObjectPayload(const Http::Request& request, const AdminParams& params)
{
    const QStringList offered{ContentTypes::ApplicationPdf, ContentTypes::VideoMpeg2, ContentTypes::VideoMp4};
    // Accept is checked against the three payload forms before any lookup. A request accepting any
    // one of them passes, whatever the object's actual payload.
    if (Http::getAcceptedType(request.headers.getHeaderValues(Http::Headers::Accept), offered).isEmpty())
        return AdminRequest::notAcceptable(offered);
    const Http::Range range = Http::requestedByteRange(request.headers);

    QSharedPointer<DicomObject> object;
    Http::ResponseData answer;
    if (!findObject(params, params.value(seriesParamSeriesUid), params.value(StudySerializer::studyParamStudyUid),
                    object, answer))
        return answer;
    QString type;
    // The PDF case is chosen by SOP class and the video cases by transfer syntax; any other object
    // gets 204 with no body.
    if (object->getSopClassUid() == EncapsulatedPdfStorage)
        type = ContentTypes::ApplicationPdf;
    else if (object->getTransferSyntaxUid() == Mpeg2MainProfile)
        type = ContentTypes::VideoMpeg2;
    else if (object->getTransferSyntaxUid() == Mpeg4HighProfile || object->getTransferSyntaxUid() == Mpeg4BdHighProfile)
        type = ContentTypes::VideoMp4;
    else
        return Http::noContent();

    const QString path = object->getFullPath();
    const QString who = QStringLiteral("ObjectsRequestProcessor::getObjectPayload");
    DcmFileFormat fileFormat;
    if (!loadFile(path, fileFormat, who))
        return Http::internalServerError();
    DcmDataset* dataset = fileFormat.getDataset();
    qint64 first = 0;
    qint64 last = 0;

    // The document value may be larger than MaxReadLength and so was left in the file.
    // getPartialValue reads only the window's bytes from the file, rather than loading the whole
    // document.
    if (type == ContentTypes::ApplicationPdf) {
        DcmElement* document = nullptr;
        const OFCondition found = dataset->findAndGetElement(DCM_EncapsulatedDocument, document, OFFalse);
        if (found.bad() || !document) {
            LOG_WARN(LogRanks::http, -1) << who << " failed to find document element: " << found.text();
            return Http::internalServerError();
        }
        const qint64 size = document->getLength();
        if (!payloadWindow(range, size, first, last))
            return Http::rangeNotSatisfiable(size);
        cutWindow(first, last);
        QByteArray bytes(static_cast<int>(last - first + 1), Qt::Uninitialized);
        const OFCondition read = document->getPartialValue(bytes.data(), static_cast<Uint32>(first),
                                                           static_cast<Uint32>(bytes.size()));
        if (read.bad()) {
            LOG_WARN(LogRanks::http, -1) << who << " failed to get content: " << read.text();
            return Http::internalServerError();
        }
        return payloadAnswer(range, type, bytes, first, last, size);
    }

    DcmElement* element = nullptr;
    const OFCondition found = dataset->findAndGetElement(DCM_PixelData, element, OFFalse);
    if (found.bad() || !element) {
        LOG_WARN(LogRanks::http, -1) << who << " failed to find pixeldata element: " << found.text();
        return Http::internalServerError();
    }
    // The original representation's key is needed to ask for the encapsulated form. The video is
    // taken as item 1 of the pixel sequence: in the toolkit, item 0 is the basic offset table and
    // item 1 the first fragment. Only that fragment's length counts as the payload size.
    auto* pixelData = static_cast<DcmPixelData*>(element);
    E_TransferSyntax syntax = EXS_Unknown;
    const DcmRepresentationParameter* parameter = nullptr;
    pixelData->getOriginalRepresentationKey(syntax, parameter);
    DcmPixelSequence* sequence = nullptr;
    const OFCondition encapsulated = pixelData->getEncapsulatedRepresentation(syntax, parameter, sequence);
    if (encapsulated.bad() || !sequence) {
        LOG_WARN(LogRanks::http, -1) << who << " failed to get pixeldata: " << encapsulated.text();
        return Http::internalServerError();
    }
    DcmPixelItem* item = nullptr;
    if (sequence->getItem(item, 1).bad() || !item) {
        LOG_WARN(LogRanks::http, -1) << who << " failed to get pixel item";
        return Http::internalServerError();
    }
    const qint64 size = item->getLength();
    // An empty fragment is logged and answered with 500, before any range is checked.
    if (size == 0) {
        LOG_WARN(LogRanks::http, -1) << who << " pixeldata is empty";
        return Http::internalServerError();
    }
    Uint8* data = nullptr;
    // getUint8Array loads the fragment's bytes into memory; the window is then copied out of them.
    const OFCondition loaded = item->getUint8Array(data);
    if (loaded.bad() || !data) {
        LOG_WARN(LogRanks::http, -1) << who << " failed to get pixeldata: " << loaded.text();
        return Http::internalServerError();
    }
    if (!payloadWindow(range, size, first, last))
        return Http::rangeNotSatisfiable(size);
    cutWindow(first, last);
    // The copy starts first bytes into the fragment and runs for last minus first plus one bytes,
    // which cutWindow has kept within int range.
    return payloadAnswer(range, type,
                         QByteArray(reinterpret_cast<const char*>(data) + first, static_cast<int>(last - first + 1)),
                         first, last, size);
}
