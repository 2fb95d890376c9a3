/*
 * Serves the UPS-RS routes for unified procedure step workitems: search, retrieve, create, update,
 * state change and cancel request, all through UPSResourceProcessor and DAOFacade. Each route
 * first checks the request's shape (Accept or Content-Type, workitem UID, body). It then reads the
 * body with WorklistBodies into a DcmFileFormat, turns that into DicomValuesHolder keys with
 * DcmDatasetParser, and hands a UnifiedProceduresWorklist to the facade. Answers take the opposite
 * path: answerDataset rewrites stored states into their wire form and drops the Transaction UID,
 * then encode picks the DICOM, XML or JSON writer. answerStatus turns the facade's DIMSE status
 * into an HTTP code.
 */
#include "dicomweb/ups/WorklistRequestProcessor.h"

#include "core/Log.h"
#include "database/DAOFacade.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/archive/KeysDicom.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/worklist/DimseStatus.h"
#include "dicom/worklist/UPSResourceProcessor.h"
#include "dicom/worklist/UpsCancelNotice.h"
#include "dicom/worklist/UpsDataSet.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/MetadataWriter.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "dicomweb/ups/WorklistBodies.h"
#include "http-server/Part.h"
#include "http-server/Request.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QUrlQuery>

#include <memory>

namespace {

// Key, in the route's parameter map, of the workitem UID for the routes that address a single
// workitem.
const QString& workitemParam()
{
    static const QString name = QStringLiteral("workitem");
    return name;
}

// Types a search or retrieve may answer in; DICOM JSON is also the default that negotiateAnswer
// sets.
const QStringList& answerTypes()
{
    static const QStringList types{Wado::ContentType::ApplicationDicomJson, Wado::ContentType::ApplicationDicom,
                                   Wado::ContentType::ApplicationOctetStream, Wado::ContentType::ApplicationDicomXml};
    return types;
}

// Body types that a create, an update and a state change all read. Routes that also read DICOM
// JSON add it through prepareBody's moreTypes, so an update takes only DICOM or octet-stream.
const QStringList& requestTypes()
{
    static const QStringList types{Wado::ContentType::ApplicationDicom, Wado::ContentType::ApplicationOctetStream};
    return types;
}

// Compared both with a create body's raw state and with the stored form that stateFromWire gives
// in changeWorkitemState.
const QString& scheduledState()
{
    static const QString state = QStringLiteral("SCHEDULED");
    return state;
}

// An answer carrying only a status code, with no headers and no body.
Http::ResponseData withCode(Http::Code code)
{
    Http::ResponseData answer;
    answer.code = code;
    return answer;
}

// The answer data set of one workitem, its state as the standard writes it;
// never shows a Transaction UID, which is the performer's proof of ownership.
std::unique_ptr<DcmDataset> answerDataset(UnifiedProceduresWorklist entry)
{
    // entry is taken by value, so these rewrites change only this copy and not the caller's search
    // results.
    for (UnifiedProcedureStep& step : entry.steps)
        step.status = UpsDataSet::stateToWire(step.status);
    // Only the last step's Transaction UID is cleared; an entry without steps passes through
    // unchanged.
    if (!entry.steps.isEmpty())
        entry.steps.last().transactionUid.clear();
    // The parser sets the pointer, and wrapping it hands ownership to the caller. A pointer left
    // null comes back as an empty unique_ptr, which findWorklists skips and getWorklists answers
    // with 500.
    DcmDataset* dataset = nullptr;
    DcmDatasetParser::fillResponseDataset(&dataset, entry);
    return std::unique_ptr<DcmDataset>(dataset);
}

QByteArray encode(DcmDataset& dataset, const QString& mediaType)
{
    QByteArray bytes;
    // Any type other than XML, DICOM or octet-stream gets DICOM JSON, so the negotiated default
    // needs no branch of its own.
    if (mediaType == Wado::ContentType::ApplicationDicomXml)
        WorklistBodies::retrieveXmlResponse(dataset, bytes);
    else if (mediaType == Wado::ContentType::ApplicationDicom || mediaType == Wado::ContentType::ApplicationOctetStream)
        WorklistBodies::retrieveDicomResponse(dataset, bytes);
    else
        WorklistBodies::retrieveJsonResponse(dataset, bytes);
    return bytes;
}

// The answer type of a search or retrieve; false without an Accept header.
bool negotiateAnswer(QidoRequestProcessor& processor, QString& mediaType)
{
    // Negotiation chooses only among answerTypes; encode and the Content-Type headers later
    // compare against the chosen type's text.
    processor.setDefaultAcceptType(Wado::ContentType::ApplicationDicomJson, answerTypes());
    bool ok = false;
    mediaType = processor.selectAcceptType(ok).text();
    return ok;
}

// The workitem of a UID (none when there is none); false when the search
// fails.
bool findWorkitem(const QString& uid, QVector<UnifiedProceduresWorklist>& entries)
{
    // The only key is the workitem UID. With the largest signed limit and offset 0, the search
    // returns every match, and callers only test whether any came back.
    DicomValuesHolder keys;
    keys.setValue(UpsInstanceUID, uid);
    int total = 0;
    return UPSResourceProcessor::retrieve(keys, entries, &total, true, 2147483647, 0);
}

// A body given as DICOM JSON (a create or a state change may come so).
bool isJsonBody(const Http::Request& request)
{
    // Only the first type in Content-Type counts, and it is compared without regard to case; a
    // missing header gives no types and counts as not JSON.
    const QVector<Wado::PayloadType> types =
        RequestProcessor::parseTypeString(request.headers.getHeaderValue(Http::Headers::ContentType));
    return !types.isEmpty() && types.first().text().compare(Wado::ContentType::ApplicationDicomJson,
                                                            Qt::CaseInsensitive) == 0;
}

// A Procedure Step State search key in the stored form; false when it names
// no state. A key with wildcards matches the standard's space by any
// character, which the stored underscore is.
bool searchedState(QString& state)
{
    // An empty key means no filter and passes through unchanged.
    if (state.isEmpty())
        return true;
    // A wildcard key is kept as given apart from its spaces. For example, "IN PROG*" becomes
    // "IN?PROG*", whose '?' matches the stored underscore.
    if (state.contains(QLatin1Char('*')) || state.contains(QLatin1Char('?'))) {
        state.replace(QLatin1Char(' '), QLatin1Char('?'));
        return true;
    }
    // An exact key goes through stateFromWire; a name it does not know comes back empty, and
    // findWorklists answers that with 400.
    state = UpsDataSet::stateFromWire(state);
    return !state.isEmpty();
}

// The body of a create, update or state change, or the answer that refuses it.
bool prepareBody(const Http::Request& request, const QString& label, QByteArray& body, QString& contentEncoding,
                 Http::ResponseData& refusal, const QStringList& moreTypes = QStringList())
{
    // A body in a type the route does not read would only fail as
    // unreadable DICOM; its type is the client's fault to hear of.
    const QVector<Wado::PayloadType> types =
        RequestProcessor::parseTypeString(request.headers.getHeaderValue(Http::Headers::ContentType));
    // A create adds application/dicom+json here. So a POST in that type passes on the create
    // route, while the same POST to an update gets 415.
    const QStringList allowed = requestTypes() + moreTypes;
    if (types.isEmpty() || !allowed.contains(types.first().text(), Qt::CaseInsensitive)) {
        refusal = Http::unsupportedMediaType();
        return false;
    }
    // Content-Encoding is not checked here; it is passed on so that WorklistBodies can decide
    // whether to decode Base64.
    contentEncoding = request.headers.getHeaderValue(Http::Headers::ContentEncoding);
    // An empty body gets 400 whatever the headers say. label puts the route's name at the front of
    // the log line.
    if (request.body.isEmpty()) {
        Log::warning(label + QStringLiteral("headers incorrect. Content-Length and Content-Encoding is empty."),
                     LogRanks::wado);
        refusal = Http::badRequest();
        return false;
    }
    // The caller gets its own body to decode in place, leaving request.body untouched.
    body = request.body;
    return true;
}

// Status of an update, a state change or a cancel request as an answer.
Http::ResponseData answerStatus(bool done, unsigned short status, Http::Code success)
{
    // A Success status still depends on the bool: done false with Success gives 500, so a facade
    // failure without a DIMSE status counts as a server error.
    if (status == DimseStatus::Success)
        return withCode(done ? success : Http::InternalServerError);
    // An unknown workitem gives 404; every other status that is not Success gives 409.
    if (status == DimseStatus::UpsUnknownInstance)
        return Http::notFound();
    return Http::conflict();
}

} // namespace

namespace Wado {

Http::ResponseData WorklistRequestProcessor::findWorklists(const Http::Request& request,
                                                           const QMap<QString, QString>&)
{
    QidoRequestProcessor processor(request);
    QString mediaType;
    if (!negotiateAnswer(processor, mediaType))
        return Http::notAcceptable();
    // Search keys come from the query parameters, translated into worklist attributes by the QIDO
    // processor.
    DicomValuesHolder keys;
    keys += processor.translateWorklistAttributes();
    // The state key is converted to its stored form before the search, and only a non-empty result
    // is written back.
    QString state = keys.getParameter(ProcedureStepState).toString();
    if (!searchedState(state))
        return Http::badRequest();
    if (!state.isEmpty())
        keys.setValue(ProcedureStepState, state);
    QVector<UnifiedProceduresWorklist> entries;
    int total = 0;
    // The facade pages with signed limits; the largest one means "all".
    const int limit = int(qMin<quint32>(processor.getLimit(), 2147483647u));
    const int offset = int(qMin<quint32>(processor.getOffset(), 2147483647u));
    if (!UPSResourceProcessor::retrieve(keys, entries, &total, processor.getFuzzyMatching(), limit, offset))
        return Http::internalServerError();
    // A search with no match answers 204 with no body, not an empty JSON array.
    if (entries.isEmpty())
        return Http::noContent();

    // owned keeps every data set alive until the answer is written. datasets is the raw-pointer
    // view the writers take, and it leaves out entries whose data set could not be built.
    std::vector<std::unique_ptr<DcmDataset>> owned;
    QVector<DcmDataset*> datasets;
    for (const UnifiedProceduresWorklist& entry : entries) {
        owned.push_back(answerDataset(entry));
        if (owned.back())
            datasets.append(owned.back().get());
    }
    Http::ResponseData answer = Http::success();
    if (mediaType == Wado::ContentType::ApplicationDicomJson) {
        // A JSON search answer is one DICOM JSON array, as clients parse it.
        QByteArray json;
        MetadataWriter::getMetadataInJSon(datasets, json);
        answer.headers.addHeader(Http::Headers::ContentType, mediaType);
        answer.body = json;
        return answer;
    }
    // Every other type answers multipart/related, one part per workitem, each part with its own
    // Content-Type and Content-Length. The same boundary goes into every part and into the outer
    // type.
    const QString boundary = RequestProcessor::generateBoundary();
    QVector<Http::Part> parts;
    for (DcmDataset* dataset : datasets) {
        Http::Part part;
        part.boundary = boundary;
        part.data = encode(*dataset, mediaType);
        part.headers.addHeader(Http::Headers::ContentType, mediaType);
        part.headers.addHeader(Http::Headers::ContentLength, QString::number(part.data.size()));
        parts.append(part);
    }
    answer.headers.addHeader(Http::Headers::ContentType,
                             RequestProcessor::wrapMultipartContentType(mediaType, boundary));
    answer.body = parts;
    return answer;
}

Http::ResponseData WorklistRequestProcessor::getWorklists(const Http::Request& request,
                                                          const QMap<QString, QString>& params)
{
    QidoRequestProcessor processor(request);
    QString mediaType;
    if (!negotiateAnswer(processor, mediaType))
        return Http::notAcceptable();
    // A value that is not a UID is answered as an unknown resource (404), not as a bad request.
    const QString uid = params.value(workitemParam());
    if (!isUid(uid))
        return Http::notFound();
    QVector<UnifiedProceduresWorklist> entries;
    if (!findWorkitem(uid, entries))
        return Http::internalServerError();
    if (entries.isEmpty())
        return Http::notFound();
    // Only the first match is answered.
    const std::unique_ptr<DcmDataset> dataset = answerDataset(entries.first());
    if (!dataset)
        return Http::internalServerError();
    Http::ResponseData answer = Http::success();
    answer.headers.addHeader(Http::Headers::ContentType, mediaType);
    answer.body = encode(*dataset, mediaType);
    return answer;
}

Http::ResponseData WorklistRequestProcessor::createWorklist(const Http::Request& request,
                                                            const QMap<QString, QString>&)
{
    const QString label = QStringLiteral("WorklistRequestProcessor::createWorklist: ");
    const QUrlQuery query(request.url);
    QString uid;
    // retrieveUrlParam leaves uid alone when the parameter is absent. So SOP Instance UID, read
    // second, wins over Affected SOP Instance UID when both are given.
    WorklistBodies::retrieveUrlParam(query, DCM_AffectedSOPInstanceUID, uid);
    WorklistBodies::retrieveUrlParam(query, DCM_SOPInstanceUID, uid);
    QByteArray body;
    QString contentEncoding;
    Http::ResponseData refusal;
    // A create, unlike an update, also reads DICOM JSON bodies.
    if (!prepareBody(request, label, body, contentEncoding, refusal, {Wado::ContentType::ApplicationDicomJson}))
        return refusal;
    DcmFileFormat file;
    // A body that is not DICOM would create a workitem of defaults only.
    if (isJsonBody(request)) {
        if (!WorklistBodies::retrieveDatasetFromJson(body, *file.getDataset()))
            return Http::badRequest();
        // For a JSON body, the UID falls back to the data set's SOP Instance UID only when the
        // query gave none. This matches what retrieveDicomFileFromRawData does for a DICOM body.
        const char* sopInstanceUid = nullptr;
        if (uid.isEmpty() && file.getDataset()->findAndGetString(DCM_SOPInstanceUID, sopInstanceUid).good()
            && sopInstanceUid)
            uid = QString::fromLatin1(sopInstanceUid);
    } else if (!WorklistBodies::retrieveDicomFileFromRawData(body, contentEncoding, uid, file)) {
        return Http::badRequest();
    }
    // The UID may still be empty here, which leaves the choice to the facade; a non-empty UID must
    // be valid.
    if (!uid.isEmpty() && !isUid(uid))
        return Http::badRequest();
    // An existing workitem with this UID makes the create a 409, and a failed search makes it a
    // 500.
    if (!uid.isEmpty()) {
        QVector<UnifiedProceduresWorklist> existing;
        if (!findWorkitem(uid, existing))
            return Http::internalServerError();
        if (!existing.isEmpty())
            return Http::conflict();
    }
    DicomValuesHolder keys = DcmDatasetParser::parseUwlKeys(file.getDataset());
    // A workitem starts SCHEDULED; a body that says otherwise is refused, not
    // stored as a scheduled one.
    const QString state = keys.getParameter(ProcedureStepState).toString().trimmed();
    if (!state.isEmpty() && state != scheduledState())
        return Http::badRequest();
    // The UID is written into the keys even when empty, replacing any value the body carried.
    keys.setValue(UpsInstanceUID, uid);
    UnifiedProceduresWorklist entry = UnifiedProceduresWorklist::createFromDicomTags(keys);
    // Any refusal by the facade is answered with 400.
    if (!UPSResourceProcessor::create(entry))
        return Http::badRequest();
    Http::ResponseData answer = withCode(Http::Created);
    // Location names the UID of the last step the facade left in the entry, falling back to the
    // requested UID; with neither, no Location header is sent.
    const QString created = entry.steps.isEmpty() ? uid : entry.steps.last().instanceUid;
    if (!created.isEmpty())
        answer.headers.addHeader(QStringLiteral("Location"), QidoRequestProcessor(request).retrieveURL()
                                                                 + QStringLiteral("/workitems/") + created);
    return answer;
}

Http::ResponseData WorklistRequestProcessor::interactionWithWorklist(const Http::Request& request,
                                                                     const QMap<QString, QString>& params)
{
    const QString label = QStringLiteral("WorklistRequestProcessor::interactionWithWorklist: ");
    QString transactionUid;
    // The Transaction UID comes only from the query. An absent one stays empty and is still passed
    // on, for the facade to judge.
    WorklistBodies::retrieveUrlParam(QUrlQuery(request.url), DCM_TransactionUID, transactionUid);
    QByteArray body;
    QString contentEncoding;
    Http::ResponseData refusal;
    // Only DICOM and octet-stream bodies are read here; a DICOM JSON update gets 415.
    if (!prepareBody(request, label, body, contentEncoding, refusal))
        return refusal;
    QString uid = params.value(workitemParam());
    if (!isUid(uid))
        return Http::notFound();
    DcmFileFormat file;
    // uid is non-empty here, so the body's own SOP Instance UID never replaces the one in the
    // path.
    if (!WorklistBodies::retrieveDicomFileFromRawData(body, contentEncoding, uid, file))
        return Http::badRequest();
    DicomValuesHolder keys = DcmDatasetParser::parseUwlKeys(file.getDataset());
    keys.setValue(UpsInstanceUID, uid);
    // The path UID and the query's Transaction UID override whatever the body carried for these
    // keys.
    keys.setValue(TransactionUID, transactionUid);
    UnifiedProceduresWorklist entry = UnifiedProceduresWorklist::createFromDicomTags(keys);
    unsigned short status = DimseStatus::Success;
    const bool updated = UPSResourceProcessor::update(entry, status);
    // A wrong Transaction UID gives 400 here, checked before answerStatus, which would otherwise
    // answer it with 409.
    if (status == DimseStatus::UpsWrongTransactionUid)
        return Http::badRequest();
    return answerStatus(updated, status, Http::Ok);
}

Http::ResponseData WorklistRequestProcessor::changeWorkitemState(const Http::Request& request,
                                                                 const QMap<QString, QString>& params)
{
    const QString label = QStringLiteral("WorklistRequestProcessor::changeWorkitemState: ");
    QByteArray body;
    QString contentEncoding;
    Http::ResponseData refusal;
    if (!prepareBody(request, label, body, contentEncoding, refusal, {Wado::ContentType::ApplicationDicomJson}))
        return refusal;
    const QString uid = params.value(workitemParam());
    if (!isUid(uid))
        return Http::notFound();
    DcmFileFormat file;
    QString transactionUid;
    QString state;
    // isJsonBody picks which reader is used; the same Content-Type check already let DICOM JSON
    // through prepareBody.
    if (!WorklistBodies::RetrieveMandatoryFieldsFromRawData(body, contentEncoding, isJsonBody(request), file,
                                                           transactionUid, state))
        return Http::badRequest();
    // SCHEDULED is only ever the start.
    const QString stored = UpsDataSet::stateFromWire(state.trimmed());
    // A name stateFromWire does not know comes back empty and is refused, just like SCHEDULED.
    if (stored.isEmpty() || stored == scheduledState())
        return Http::badRequest();
    unsigned short status = DimseStatus::Success;
    const bool changed = UPSResourceProcessor::changeState(uid, stored, transactionUid, status);
    if (!changed && status == DimseStatus::Success) {
        // The facade answers a performer that does not own the workitem as a
        // processing failure; over HTTP that is the client's conflict, not a
        // server error.
        bool owner = false;
        // A conflict is answered only when the check itself succeeds and shows another owner.
        // Otherwise answerStatus maps the failed change to 500.
        if (DAOFacade::checkTransactionUid(uid, transactionUid, owner) && !owner)
            return Http::conflict();
    }
    return answerStatus(changed, status, Http::Ok);
}

Http::ResponseData WorklistRequestProcessor::requestCancelWorkitem(const Http::Request& request,
                                                                   const QMap<QString, QString>& params)
{
    const QString uid = params.value(workitemParam());
    if (!isUid(uid))
        return Http::notFound();
    // The reason and contact a client may give travel with the notice.
    DcmDataset reasons;
    // Reasons are read only from a non-empty DICOM JSON body; any other body is ignored, and the
    // notice then carries an empty data set.
    if (isJsonBody(request) && !request.body.isEmpty()
        && !WorklistBodies::retrieveDatasetFromJson(request.body, reasons))
        return Http::badRequest();
    QString current;
    // Reading the status doubles as the existence check: an empty state means there is no such
    // workitem.
    if (!DAOFacade::selectUnifiedStepStatus(uid, current))
        return Http::internalServerError();
    if (current.isEmpty())
        return Http::notFound();
    // A workitem in progress is its performer's to end: the request is taken
    // and the performer told of it where it can be reached; only the
    // performer cancels, with its Transaction UID.
    if (UpsDataSet::stateToWire(current) == QLatin1String("IN PROGRESS")) {
        UpsCancelNotice::tellPerformer(uid, reasons, -1);
        return withCode(Http::Accepted);
    }
    unsigned short status = DimseStatus::Success;
    // A workitem in any other state goes to the facade, which decides whether it may be canceled;
    // success is answered with 202.
    const bool canceled = UPSResourceProcessor::cancelState(uid, status);
    return answerStatus(canceled, status, Http::Accepted);
}

} // namespace Wado
