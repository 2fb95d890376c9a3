#include "dicomweb/stow/StudiesRequestProcessor.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "dicom/dataset/PersonNameXml.h"
#include "dicom/net/DicomTransferSyntaxCache.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "dicomweb/StowRequestProcessor.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"
#include "dicomweb/stow/StoreWadoFileOperationHandler.h"
#include "http-server/MultipartFileReceiver.h"
#include "http-server/MultipartRequest.h"
#include "http-server/Request.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcjson.h>

#include <QElapsedTimer>
#include <QFileInfo>

#include <sstream>

namespace {

const QString& studyParamUid()
{
    static const QString name = QStringLiteral("study");
    return name;
}

// The answer is the store response data set as one body, JSON unless the
// client asks for XML; a request without Accept gets JSON.
const QStringList& defaultAcceptTypes()
{
    static const QStringList types{Wado::ContentType::ApplicationDicomJson, Wado::ContentType::ApplicationDicomXml};
    return types;
}
const QString& defaultAcceptType() { return Wado::ContentType::ApplicationDicomJson; }
const QStringList& defaultContentTypes()
{
    static const QStringList types{Wado::ContentType::ApplicationDicom, Wado::ContentType::ApplicationOctetStream};
    return types;
}
const QString& defaultContentType() { return Wado::ContentType::ApplicationDicom; }
const QString& defaultTransferSyntax()
{
    static const QString uid = QStringLiteral("1.2.840.10008.1.2.1");
    return uid;
}
const QString& defaultCharset()
{
    static const QString charset = QStringLiteral("UTF-8");
    return charset;
}

QString transferSyntaxOf(const Wado::PayloadType& type, const QVector<QString>& offered)
{
    const QString given = type.parameters.value(QStringLiteral("transfer-syntax"));
    if (given.isEmpty() || given == QLatin1String("*") || !offered.contains(given))
        return defaultTransferSyntax();
    return given;
}

// Instances are stored as whole DICOM parts only: metadata as DICOM JSON
// or XML, with or without bulk data parts, is a form this server does not
// take. The media type of the metadata, or empty for any other type.
QString metadataTypeOf(const QString& contentType)
{
    const QVector<Wado::PayloadType> types = RequestProcessor::parseTypeString(contentType);
    if (types.size() != 1)
        return QString();
    const QString type = types.first().text();
    if (type.compare(Wado::ContentType::ApplicationDicomJson, Qt::CaseInsensitive) == 0)
        return Wado::ContentType::ApplicationDicomJson;
    if (type.compare(Wado::ContentType::ApplicationDicomXml, Qt::CaseInsensitive) == 0)
        return Wado::ContentType::ApplicationDicomXml;
    return QString();
}

// The refusal names the form that was sent and the one that is taken.
Http::ResponseData metadataFormRefused(const QString& metadataType)
{
    Http::ResponseData answer = Http::unsupportedMediaType();
    answer.headers.addHeader(Http::Headers::ContentType, ContentTypes::TextPlainWithCharset);
    answer.body = QStringLiteral("Instances sent as %1 metadata (with or without bulk data) are not supported: send "
                                 "them as multipart/related; type=\"application/dicom\".")
                      .arg(metadataType)
                      .toUtf8();
    return answer;
}

// A multipart body ends with its close delimiter; one that breaks off
// before it lost a part on the way and is refused whole.
bool isComplete(const Http::Request& request)
{
    const QString boundary = Http::multipartRelatedBoundary(request.headers.getHeaderValue(Http::Headers::ContentType));
    return !boundary.isEmpty() && request.body.contains(QByteArray("--") + boundary.toUtf8() + "--");
}

QByteArray encode(DcmDataset& dataset, const QString& acceptText)
{
    std::ostringstream stream;
    if (acceptText == Wado::ContentType::ApplicationDicomXml) {
        PersonNameXml::prepare(dataset);
        dataset.writeXML(stream, DCMTypes::XF_useNativeModel);
        return QByteArray::fromStdString(stream.str());
    }
    DcmJsonFormatPretty format(OFTrue);
    dataset.writeJson(stream, format);
    // The toolkit writes the members without the braces of their object.
    return "{\n" + QByteArray::fromStdString(stream.str()) + "\n}";
}

// Part files of the request that no step took away go when the request has
// been answered, whatever the answer.
struct PartFilesRemover
{
    Http::MultipartFileReceiver* receiver;
    ~PartFilesRemover()
    {
        if (receiver)
            receiver->removeFiles();
    }
};

Http::ResponseData store(const Http::Request& request, const QString& studyUid, const QString& logPrefix)
{
    QElapsedTimer timer;
    timer.start();
    // Set when the parts were received into files as the body arrived.
    auto* receiver = dynamic_cast<Http::MultipartFileReceiver*>(request.bodySink.get());
    const PartFilesRemover remover{receiver};
    if (receiver)
        receiver->finish();
    StowRequestProcessor processor(request);
    processor.setDefaultAcceptType(defaultAcceptType(), defaultAcceptTypes());
    processor.setDefaultContentType(defaultContentType(), defaultContentTypes());

    bool ok = false;
    const Wado::PayloadType accepted = processor.selectAcceptType(ok);
    if (!ok)
        return Http::notAcceptable();
    const Wado::PayloadType content = processor.selectContentType(ok);
    if (!ok)
        return Http::unsupportedMediaType();
    const QString metadataType = metadataTypeOf(request.headers.getHeaderValue(Http::Headers::ContentType));
    if (!metadataType.isEmpty())
        return metadataFormRefused(metadataType);
    const QString acceptText = accepted.text();
    const QString contentText = content.text();
    const QVector<QString> offered = DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxes();
    const QString requestTransferSyntax = transferSyntaxOf(content, offered);

    if (receiver ? receiver->received() == 0 : request.body.isEmpty()) {
        Log::warning(logPrefix + QStringLiteral("headers incorrect. Content-Length and Content-Encoding is empty."),
                     LogRanks::wado);
        return Http::badRequest();
    }

    QVector<StoreWadoMessage> messages;
    if (content.multipart) {
        // The parts view the request body, which outlives every step below:
        // a copy of a large request would cost as much as its filing.
        QVector<Http::Part> parts;
        bool complete = false;
        if (receiver) {
            if (receiver->failed())
                Log::warning(logPrefix + receiver->failure(), LogRanks::wado);
            else
                parts = receiver->parts();
            complete = receiver->isComplete();
        } else {
            parts = Http::parseMultipartRequest(request, Http::PartData::Referenced);
            complete = isComplete(request);
        }
        if (parts.isEmpty() || !complete) {
            Log::warning(logPrefix + QStringLiteral("multipart message incorrect"), LogRanks::wado);
            return Http::badRequest();
        }
        messages.reserve(parts.size());
        for (const Http::Part& part : parts) {
            const QString partMetadata = metadataTypeOf(part.headers.getHeaderValue(Http::Headers::ContentType));
            if (!partMetadata.isEmpty())
                return metadataFormRefused(partMetadata);
            const Wado::PayloadType partType = RequestProcessor::selectTypeFromString(
                part.headers.getHeaderValue(Http::Headers::ContentType), Wado::ContentType::ApplicationOctetStream,
                defaultContentTypes());
            StoreWadoMessage message;
            message.part = part;
            message.fileSize = part.filePath.isEmpty() ? part.data.size() : QFileInfo(part.filePath).size();
            message.contentType = partType.text();
            message.transferSyntax = transferSyntaxOf(partType, offered);
            message.charset = defaultCharset();
            messages.append(message);
        }
    } else {
        StoreWadoMessage message;
        message.part.headers.addHeader(Http::Headers::ContentType, contentText);
        message.part.data = request.body;
        message.fileSize = request.body.size();
        message.contentType = contentText;
        message.transferSyntax = requestTransferSyntax;
        message.charset = defaultCharset();
        messages.append(message);
    }

    StoreWadoFileContextData record;
    record.studyUid = studyUid;
    record.retrieveBase = QidoRequestProcessor(request).retrieveURL();
    record.messages = messages;
    {
        StoreWadoFileOperationHandler handler;
        PipelineContext context;
        context.setContextData(record);
        // A run that fails has said why in the record's Failed SOP Sequence.
        handler.process(&context);
        record = context.getContextData().value<StoreWadoFileContextData>();
    }
    Log::trace(logPrefix + QStringLiteral("processing file time: ") + QString::number(timer.elapsed())
                   + QStringLiteral(" msec"),
               LogRanks::wado);

    // The answer always carries the store response; its status says what
    // it holds: every instance stored, some, or none.
    if (!record.resultDataset)
        record.resultDataset.reset(new DcmDataset);
    DcmSequenceOfItems* sequence = nullptr;
    const bool someStored = record.resultDataset->findAndGetSequence(DCM_ReferencedSOPSequence, sequence).good()
                            && sequence && sequence->card() > 0;
    const bool someFailed = record.resultDataset->findAndGetSequence(DCM_FailedSOPSequence, sequence).good()
                            && sequence && sequence->card() > 0;
    Http::ResponseData answer;
    answer.code = !someStored ? Http::Code(409) : someFailed ? Http::Code(202) : Http::Ok;
    answer.headers.addHeader(Http::Headers::ContentType, acceptText);
    answer.body = encode(*record.resultDataset, acceptText);
    return answer;
}

} // namespace

namespace Stow {

Http::ResponseData StudiesRequestProcessor::insertStudy(const Http::Request& request, const QMap<QString, QString>&)
{
    return store(request, QString(), QStringLiteral("StudiesRequestProcessor::insertStudy: "));
}

Http::ResponseData StudiesRequestProcessor::insertInstancesInStudy(const Http::Request& request,
                                                                   const QMap<QString, QString>& params)
{
    const QString studyUid = params.value(studyParamUid());
    if (!isUid(studyUid))
        return Http::notFound();
    return store(request, studyUid, QStringLiteral("StudiesRequestProcessor::insertInstancesInStudy: "));
}

bool StudiesRequestProcessor::acceptsAnswer(const Http::Request& request)
{
    StowRequestProcessor processor(request);
    processor.setDefaultAcceptType(defaultAcceptType(), defaultAcceptTypes());
    bool ok = false;
    processor.selectAcceptType(ok);
    return ok;
}

} // namespace Stow
