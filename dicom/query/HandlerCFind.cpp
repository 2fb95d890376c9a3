/*
 * Answers C-FIND requests as a provider. handle refuses a caller that is the configured upstream
 * archive, then lets the toolkit's find provider call findSCPCallback once per response on one
 * FindRequest. The first call searches the local database by level and then, when the regional
 * settings ask for it, the upstream archive through FindSCU, whose answers land in the same
 * FindCallbackData. At PATIENT level the studies are then folded into PatientMatch entries. Each
 * call picks the match for its response number and builds its answer with buildAnswer, until the
 * matches run out (Success) or the answer limit is passed (Out of Resources).
 */
#include "dicom/query/HandlerCFind.h"

#include "core/DatabaseConnectionPool.h"
#include "core/FunctionGuard.h"
#include "core/Log.h"
#include "core/TextCodecCreator.h"
#include "database/DAOFacade.h"
#include "database/archive/DBIteratorsFactory.h"
#include "database/archive/StudiesIterator.h"
#include "database/archive/StudyDAO.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/DicomTextCodec.h"
#include "dicom/net/CorkedSocket.h"
#include "dicom/net/NServiceMessages.h"
#include "dicom/net/RequestMiddleware.h"
#include "dicom/query/FindCallbackData.h"
#include "dicom/query/FindSCU.h"
#include "dicom/worklist/DimseStatus.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcelem.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/diutil.h>

#include <QHash>
#include <QVector>

#include <cstring>
#include <memory>

namespace {

// Answers are built in UTF-8 first and only then put into the character set the request asked for.
const char* const kUtf8CharacterSet = "ISO_IR 192";

// One patient of a PATIENT-level answer: the attributes of its first
// matching study and the totals over all of its matching studies.
struct PatientMatch
{
    QString id;
    QString name;
    QString sex;
    QString birthDate;
    // Counts are summed over the patient's matching studies.
    int studies = 0;
    int series = 0;
    int instances = 0;
};

// One request's matches and where the answers stand. The upstream studies
// still to answer start at `nextUpstreamStudy` once the local rows are done.
struct FindRequest
{
    FindCallbackData data;
    // Set on the first callback; false there ends the request with Unable to Process.
    bool found = false;
    // Set once nextStudy has passed the last local row; later calls then go straight to the
    // upstream studies.
    bool localStudiesDone = false;
    int nextUpstreamStudy = 0;
    // Read from the request on the first callback and applied to every answer.
    QString askedCharacterSet;
    QVector<PatientMatch> patients;
    // The most answers this request gets: a search over years must not
    // answer the whole archive.
    int maxAnswers = 0;
};

// Unicode texts go through the text codec of the given converter, Local ones through the local
// 8-bit encoding, and Number ones are written as Latin-1 digits.
enum class Form { Unicode, Local, Number };

bool putText(DcmDataset* dataset, const DcmTagKey& tag, const QString& value, Form form, const QString& converter)
{
    QByteArray bytes;
    switch (form) {
    case Form::Unicode:
        bytes = DicomTextCodec::makeTagValueFromUnicode(value, converter);
        break;
    case Form::Local:
        bytes = value.toLocal8Bit();
        break;
    case Form::Number:
        bytes = value.toLatin1();
        break;
    }
    // The result is the toolkit's success flag for writing the element.
    return DU_putStringDOElement(dataset, tag, bytes.constData());
}

// Writes `tag` from the first record that supplies it: true when the tag is
// not one the records supply, when its record is absent (the request's value
// stays) or when it was written.
bool putValue(DcmDataset* dataset, const DcmTagKey& tag, Study* study, Series* series, DicomObject* object,
              const QString& converter)
{
    using StudyField = QString (*)(const Study&);
    using SeriesField = QString (*)(const Series&);
    using ObjectField = QString (*)(const DicomObject&);
    struct StudyRow { DcmTagKey tag; StudyField field; Form form; };
    struct SeriesRow { DcmTagKey tag; SeriesField field; Form form; };
    struct ObjectRow { DcmTagKey tag; ObjectField field; Form form; };

    // Each table maps a tag to the record field that supplies it and its text form; a tag found in
    // none of them keeps the request's value.
    static const StudyRow studyRows[] = {
        {DCM_PatientID, [](const Study& s) { return s.getPatientId(); }, Form::Unicode},
        {DCM_PatientName, [](const Study& s) { return s.getPatientName(); }, Form::Unicode},
        {DCM_PatientSex, [](const Study& s) { return s.getPatientSex(); }, Form::Unicode},
        {DCM_PatientBirthDate, [](const Study& s) { return s.getPatientBirthDate(); }, Form::Local},
        {DCM_StudyID, [](const Study& s) { return s.getStudyId(); }, Form::Local},
        {DCM_NumberOfStudyRelatedInstances, [](const Study& s) { return QString::number(s.getInstanceCount()); },
         Form::Number},
        {DCM_AccessionNumber, [](const Study& s) { return s.getAccessionNumber(); }, Form::Local},
        {DCM_StudyDate, [](const Study& s) { return s.getStudyDate(); }, Form::Local},
        {DCM_StudyTime, [](const Study& s) { return s.getStudyTime(); }, Form::Local},
        {DCM_StudyDescription, [](const Study& s) { return s.getStudyDescription(); }, Form::Unicode},
        {DCM_ReferringPhysicianName, [](const Study& s) { return s.getPhysicianName(); }, Form::Unicode},
        {DCM_InstitutionName, [](const Study& s) { return s.getInstitutionName(); }, Form::Unicode},
        {DCM_ModalitiesInStudy, [](const Study& s) { return s.getModalities(); }, Form::Local},
        {DCM_SOPClassesInStudy, [](const Study& s) { return DcmDatasetParser::sopClassesInStudy(s); }, Form::Local},
    };
    static const SeriesRow seriesRows[] = {
        {DCM_SeriesNumber, [](const Series& s) { return s.getSeriesNumber(); }, Form::Local},
        {DCM_NumberOfSeriesRelatedInstances, [](const Series& s) { return QString::number(s.getInstanceCount()); },
         Form::Number},
        {DCM_SeriesDescription, [](const Series& s) { return s.getSeriesDescription(); }, Form::Unicode},
        {DCM_SeriesDate, [](const Series& s) { return s.getSeriesDate(); }, Form::Local},
        {DCM_SeriesTime, [](const Series& s) { return s.getSeriesTime(); }, Form::Local},
        {DCM_Modality, [](const Series& s) { return s.getModality(); }, Form::Local},
        {DCM_PerformedProcedureStepStartDate, [](const Series& s) { return s.getPpsStartDate(); }, Form::Local},
        {DCM_PerformedProcedureStepStartTime, [](const Series& s) { return s.getPpsStartTime(); }, Form::Local},
        {DCM_ScheduledProcedureStepID, [](const Series& s) { return s.getScheduledProcedureStepId(); }, Form::Local},
        {DCM_RequestedProcedureID, [](const Series& s) { return s.getRequestedProcedureId(); }, Form::Local},
        {DCM_BodyPartExamined, [](const Series& s) { return s.getBodyPart(); }, Form::Local},
    };
    static const ObjectRow objectRows[] = {
        {DCM_SOPInstanceUID, [](const DicomObject& o) { return o.getSopInstanceUid(); }, Form::Unicode},
        {DCM_SOPClassUID, [](const DicomObject& o) { return o.getSopClassUid(); }, Form::Local},
        {DCM_ContentDate, [](const DicomObject& o) { return o.getContentDate(); }, Form::Local},
        {DCM_ContentTime, [](const DicomObject& o) { return o.getContentTime(); }, Form::Local},
        {DCM_InstanceNumber, [](const DicomObject& o) { return o.getInstanceNumber(); }, Form::Local},
        {DCM_TransferSyntaxUID, [](const DicomObject& o) { return o.getTransferSyntaxUid(); }, Form::Local},
        // 0 is what an instance without the attribute was filed with.
        {DCM_NumberOfFrames,
         [](const DicomObject& o) { return o.getNumberOfFrames() > 0 ? QString::number(o.getNumberOfFrames()) : QString(); },
         Form::Number},
    };

    // The study UID comes from the study record when one is given. Otherwise it comes from the
    // first of the series's study and the instance's series's study whose UID is not empty. At
    // SERIES level with no looked-up study, a series whose parent names "1.2.3" writes "1.2.3".
    if (tag == DCM_StudyInstanceUID) {
        // A series looked up by its UID may carry a parent study without
        // its UID; the instance's own parents always name theirs.
        const Study* source = study;
        for (const Series* parent : {series, object ? object->getSeries() : nullptr}) {
            if (!source && parent && parent->getStudy() && !parent->getStudy()->getStudyInstanceUid().isEmpty())
                source = parent->getStudy();
        }
        // With no source at all the request's value stays, and true is returned.
        return !source || putText(dataset, tag, source->getStudyInstanceUid(), Form::Unicode, converter);
    }
    if (tag == DCM_SeriesInstanceUID) {
        // An instance-level answer without a listed series takes the series UID from the
        // instance's own parent.
        const Series* source = series ? series : (object ? object->getSeries() : nullptr);
        return !source || putText(dataset, tag, source->getSeriesInstanceUid(), Form::Unicode, converter);
    }
    // Each tag appears in one table only, so the first hit decides which record is read.
    for (const StudyRow& row : studyRows) {
        if (row.tag == tag)
            return !study || putText(dataset, tag, row.field(*study), row.form, converter);
    }
    for (const SeriesRow& row : seriesRows) {
        if (row.tag == tag)
            return !series || putText(dataset, tag, row.field(*series), row.form, converter);
    }
    for (const ObjectRow& row : objectRows) {
        if (row.tag == tag)
            return !object || putText(dataset, tag, row.field(*object), row.form, converter);
    }
    // Tags that no record supplies are left as the request sent them.
    return true;
}

// Writes `tag` of a PATIENT-level answer; true when the tag is not a patient
// attribute (the request's value stays) or when it was written.
bool putPatientValue(DcmDataset* dataset, const DcmTagKey& tag, const PatientMatch& patient,
                     const QString& converter)
{
    using Field = QString (*)(const PatientMatch&);
    struct Row { DcmTagKey tag; Field field; Form form; };
    static const Row rows[] = {
        {DCM_PatientID, [](const PatientMatch& p) { return p.id; }, Form::Unicode},
        {DCM_PatientName, [](const PatientMatch& p) { return p.name; }, Form::Unicode},
        {DCM_PatientSex, [](const PatientMatch& p) { return p.sex; }, Form::Unicode},
        {DCM_PatientBirthDate, [](const PatientMatch& p) { return p.birthDate; }, Form::Local},
        {DCM_NumberOfPatientRelatedStudies, [](const PatientMatch& p) { return QString::number(p.studies); },
         Form::Number},
        {DCM_NumberOfPatientRelatedSeries, [](const PatientMatch& p) { return QString::number(p.series); },
         Form::Number},
        {DCM_NumberOfPatientRelatedInstances, [](const PatientMatch& p) { return QString::number(p.instances); },
         Form::Number},
    };
    // Unlike putValue there is always a record here, so a listed tag is always written.
    for (const Row& row : rows) {
        if (row.tag == tag)
            return putText(dataset, tag, row.field(patient), row.form, converter);
    }
    return true;
}

// Any level other than PATIENT, IMAGE and SERIES is written as STUDY.
const char* levelText(QueryRetrieveLevels level)
{
    switch (level) {
    case PatientLevel:
        return "PATIENT";
    case ImageLevel:
        return "IMAGE";
    case SeriesLevel:
        return "SERIES";
    default:
        return "STUDY";
    }
}

// Person names in their trimmed form, as DICOM JSON writes them: empty
// trailing components and groups are dropped, so "^^^^" is empty and
// "DOE^JOHN^^" is "DOE^JOHN". A name then reads the same over C-FIND as over
// QIDO and WADO-RS metadata.
QByteArray trimmedPersonName(const QByteArray& name)
{
    // Multiple values are split on backslash, and each value's component groups on "=". So
    // "DOE^JOHN^^=^^" becomes "DOE^JOHN" once the empty second group is dropped; spaces and carets
    // inside a component stay.
    QList<QByteArray> values = name.split('\\');
    for (QByteArray& value : values) {
        QList<QByteArray> groups = value.split('=');
        for (QByteArray& group : groups) {
            while (group.endsWith('^') || group.endsWith(' '))
                group.chop(1);
        }
        // Only trailing empty groups are removed: "=^YAMADA" becomes "=^YAMADA" and keeps its
        // empty first group.
        while (!groups.isEmpty() && groups.last().isEmpty())
            groups.removeLast();
        value = groups.join('=');
    }
    return values.join('\\');
}

void trimPersonNames(DcmItem& answer)
{
    DcmStack stack;
    // Walks every element and descends into sequence items, so person names inside sequences are
    // trimmed too.
    while (answer.nextObject(stack, OFTrue).good()) {
        DcmObject* object = stack.top();
        if (!object->isLeaf() || object->ident() != EVR_PN)
            continue;
        auto* element = static_cast<DcmElement*>(object);
        char* text = nullptr;
        // Empty values and values that cannot be read are left as they are.
        if (element->getString(text).bad() || !text || element->getLength() == 0)
            continue;
        const QByteArray name(text, int(element->getLength()));
        const QByteArray trimmed = trimmedPersonName(name);
        // The element is written back only when trimming changed something.
        if (trimmed != name)
            element->putString(trimmed.constData(), Uint32(trimmed.size()));
    }
}

// A copy of the request's identifier with every element the records supply
// replaced, its texts in UTF-8 and then in the asked character set where
// that set can hold them.
DcmDataset* buildAnswer(DcmDataset* requestIdentifiers, QueryRetrieveLevels level, Study* study, Series* series,
                        DicomObject* object, const PatientMatch* patient, const QString& askedCharacterSet)
{
    // The answer starts as a copy of the request's identifier, so it returns exactly the keys that
    // were asked for.
    auto* answer = new DcmDataset(*requestIdentifiers);
    // Values the records do not supply keep the request's text; they are
    // carried into UTF-8 with the rest.
    answer->convertToUTF8();
    // Values are written as UTF-8 here; the asked set is applied only at the end.
    const QString converter = TextCodecCreator::converterForCharacterSet(kUtf8CharacterSet);
    // Only tags already in the copy are written, so the loop visits each requested key once.
    for (unsigned long i = 0; i < answer->card(); ++i) {
        DcmElement* element = answer->getElement(i);
        if (!element)
            continue;
        const DcmTagKey tag = element->getTag();
        const bool written = patient ? putPatientValue(answer, tag, *patient, converter)
                                     : putValue(answer, tag, study, series, object, converter);
        // A failed write is only logged; the answer still goes out with that element as it was.
        if (!written) {
            LOG_ERROR(LogRanks::storeService, -1)
                << "HandlerCFind: Error adding value to response dataset. Tag: " << tag.toString().c_str();
        }
    }
    // Written after the loop so the answer always names its level; an unknown level reads STUDY.
    answer->putAndInsertString(DCM_QueryRetrieveLevel, levelText(level));
    trimPersonNames(*answer);
    DicomTextCodec::setDimseAnswerCharacterSet(*answer, askedCharacterSet);
    return answer;
}

QString studyUidOf(const DicomValuesHolder& keys)
{
    // An absent key gives an empty UID.
    return keys.getParameter(StudyInstanceUID, QString()).toString();
}

void lookUpStudy(const DicomValuesHolder& keys, FindCallbackData& data)
{
    // Runs only when the request carries a study-level key; a study that is found is kept in
    // data.study, which owns it.
    if (!keys.exists(StudyEntity))
        return;
    const QString uid = studyUidOf(keys);
    Study* study = nullptr;
    // A look-up that fails may still have made a record, which is freed here rather than kept.
    if (!uid.isEmpty() && DAOFacade::getDicomStudy(uid, study) && study)
        data.study.reset(study);
    else
        delete study;
}

// The search of the first callback; false when the local search failed.
bool search(FindRequest& request, DcmDataset* identifier)
{
    FindCallbackData& data = request.data;
    // The level is stored in the data, so the callback, buildAnswer and FindSCU's recorder all
    // read the same one.
    data.level = DcmDatasetParser::getQueryRetrieveLevel(identifier);
    const DicomValuesHolder keys = DcmDatasetParser::parse(identifier);

    bool found = false;
    switch (data.level) {
    case PatientLevel:
    case StudyLevel:
        // PATIENT and STUDY levels open an iterator and answer from it row by row instead of
        // loading every study.
        data.studiesIterator.reset(DBIteratorsFactory::createStudyIterator(keys));
        data.studiesIterator->init();
        // A study query that cannot run is a failed search, not an empty one.
        found = data.studiesIterator->isReady();
        break;
    case SeriesLevel:
        found = DAOFacade::findDicomSeries(keys, data.series);
        LOG_TRACE(LogRanks::storeService, -1) << "HandlerCFind: " << data.series.size() << " series found";
        // The parent study is looked up only when some series matched; it supplies the study
        // attributes of every series answer.
        if (found && !data.series.isEmpty())
            lookUpStudy(keys, data);
        break;
    case ImageLevel:
        found = DAOFacade::findDicomObjects(keys, data.objects);
        LOG_TRACE(LogRanks::storeService, -1) << "HandlerCFind: " << data.objects.size() << " objects found";
        if (found && !data.objects.isEmpty()) {
            lookUpStudy(keys, data);
            // At IMAGE level a series key adds that series to data.series, and the callback
            // answers every instance with the first listed series.
            if (keys.exists(SeriesEntity)) {
                const QString uid = keys.getParameter(SeriesInstanceUID, QString()).toString();
                Series* series = nullptr;
                if (!uid.isEmpty() && DAOFacade::getDicomSeries(uid, series) && series)
                    data.series.append(series);
                else
                    delete series;
            }
        }
        break;
    // An unknown level leaves found false, so the first callback answers Unable to Process.
    default:
        LOG_ERROR(LogRanks::storeService, -1) << "HandlerCFind: Cannot define search level";
        break;
    }

    RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    // The upstream archive is asked only after a successful local search. With extended search it
    // is always asked; otherwise it is asked only at SERIES or IMAGE level when nothing matched
    // locally, so STUDY and PATIENT queries then stay local.
    if (found && regional->regionalEnabled()) {
        bool askUpstream = regional->regionalExtSearch();
        if (data.level == SeriesLevel)
            askUpstream = askUpstream || data.series.isEmpty();
        else if (data.level == ImageLevel)
            askUpstream = askUpstream || data.objects.isEmpty();
        if (askUpstream) {
            const AETitle upstream = regional->regionalAeTitle();
            // The result is not examined: an upstream failure is logged by
            // the requester and the local matches are answered alone.
            FindSCU(&upstream).find(identifier, &data);
        }
    }
    LOG_DEBUG(LogRanks::storeService, -1) << "HandlerCFind: find result is " << (found ? "true" : "false");
    // The result reflects the local search only; upstream answers add matches but do not change
    // it.
    return found;
}

// Failed means the local rows could not be read; Done means no study is left to answer.
enum class Next { Match, Done, Failed };

// The study of the next STUDY-level answer: the local rows first (each
// taking the place of an upstream answer for the same study), then the
// upstream studies no local row matched.
Next nextStudy(FindRequest& request, std::unique_ptr<Study>& study)
{
    FindCallbackData& data = request.data;
    IDBIterator<Study>* iterator = data.studiesIterator.get();
    // Local rows come first, while the iterator is ready and not at its end.
    if (!request.localStudiesDone && iterator->isReady() && !iterator->isAtEnd()) {
        study.reset(iterator->next());
        if (!study)
            return Next::Failed; // the open query broke off mid-way
        ++data.studiesCount;
        // An upstream entry for the same study is removed so that the study is answered once, with
        // the larger instance count: 5 locally and 7 upstream answers 7.
        for (int i = 0; i < data.studies.size(); ++i) {
            Study* upstream = data.studies.at(i);
            if (upstream->getStudyInstanceUid() != study->getStudyInstanceUid())
                continue;
            if (upstream->getInstanceCount() > study->getInstanceCount())
                study->setInstanceCount(upstream->getInstanceCount());
            delete upstream;
            data.studies.remove(i);
            break;
        }
        return Next::Match;
    }
    request.localStudiesDone = true;
    // Upstream studies are answered by position. Each answer gets a copy, because data.studies
    // keeps and frees the originals while the caller's unique_ptr frees the copy.
    if (request.nextUpstreamStudy >= data.studies.size())
        return Next::Done;
    study.reset(new Study(*data.studies.at(request.nextUpstreamStudy++)));
    return Next::Match;
}

// Gathers every matching study into one entry per Patient ID, in the order
// the studies come; false when reading the matches failed.
bool collectPatients(FindRequest& request)
{
    // Rewinds the iterator so that every local row is counted from the first one.
    request.data.studiesIterator->first();
    QHash<QString, int> indexOfPatient;
    std::unique_ptr<Study> study;
    for (;;) {
        // Runs nextStudy to the end, so afterwards the local rows are done and nextUpstreamStudy
        // sits past the last upstream study. The callback then answers from patients alone.
        const Next next = nextStudy(request, study);
        if (next == Next::Failed)
            return false;
        if (next == Next::Done)
            return true;
        // Patients are told apart by Patient ID alone: studies of "A", "B", "A" give two entries,
        // with studies 2 for "A". All studies with an empty Patient ID share one entry.
        auto known = indexOfPatient.constFind(study->getPatientId());
        if (known == indexOfPatient.constEnd()) {
            known = indexOfPatient.insert(study->getPatientId(), request.patients.size());
            request.patients.append({study->getPatientId(), study->getPatientName(), study->getPatientSex(),
                                     study->getPatientBirthDate()});
        }
        PatientMatch& patient = request.patients[known.value()];
        ++patient.studies;
        patient.series += study->getSeriesCount();
        patient.instances += study->getInstanceCount();
    }
}

} // namespace

OFCondition HandlerCFind::handle(T_ASC_Association* association, T_DIMSE_Message* message,
                                 unsigned char presentationContextId, int connectionNumber)
{
    RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    const AETitle upstream = regional->regionalAeTitle();
    const Dicom::CallingPeer peer = Dicom::callingPeer(association);
    // When regional search is on, a request from the upstream archive itself, matched by AE title
    // and host, is refused: answering it could send the same query back upstream.
    if (regional->regionalEnabled() && peer.aeTitle == upstream.aeTitle && peer.host == upstream.address) {
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "HandlerCFind: calling AE Title and regional AE Title is the same. Abort command to avoid loop";
        return EC_IllegalCall;
    }

    // Lives for the whole exchange, and every callback works on it.
    FindRequest request;
    // Hundreds of pending answers leave in whole segments, not two each.
    const Dicom::CorkedSocket corked(association);
    // Blocking, with a timeout of 0; the provider keeps calling findSCPCallback until it returns a
    // status other than Pending.
    const OFCondition condition =
        DIMSE_findProvider(association, presentationContextId, &message->msg.CFindRQ, &findSCPCallback, &request,
                           DIMSE_BLOCKING, 0);
    if (condition.bad())
        LOG_ERROR(LogRanks::storeService, connectionNumber)
            << "HandlerCFind: C-FIND provider failed. Text: " << condition.text();
    return condition;
}

void HandlerCFind::findSCPCallback(void* callbackData, OFBool cancelled, T_DIMSE_C_FindRQ* request,
                                   DcmDataset* requestIdentifiers, int responseCount, T_DIMSE_C_FindRSP* response,
                                   DcmDataset** responseIdentifiers, DcmDataset** statusDetail)
{
    auto* find = static_cast<FindRequest*>(callbackData);
    FindCallbackData& data = find->data;
    // Every response, pending or final, echoes the request's message ID and SOP class.
    response->MessageIDBeingRespondedTo = request->MessageID;
    Dicom::copyUid(response->AffectedSOPClassUID, request->AffectedSOPClassUID);
    response->opts = O_FIND_AFFECTEDSOPCLASSUID;
    *responseIdentifiers = nullptr;
    // A status detail left from a previous call is freed, so each response carries only its own.
    if (statusDetail && *statusDetail) {
        delete *statusDetail;
        *statusDetail = nullptr;
    }

    // A cancel request ends the exchange with the Cancel status and no identifier.
    if (cancelled) {
        response->DimseStatus = DimseStatus::Cancel;
        return;
    }
    // Only the first call searches; later calls reuse what it stored in the FindRequest.
    if (responseCount == 1) {
        if (Log::level() <= Log::TRACE && requestIdentifiers) {
            OFString text;
            DIMSE_dumpMessage(text, *request, DIMSE_INCOMING, requestIdentifiers);
            LOG_TRACE(LogRanks::storeService, -1) << "C-FIND SCP RQ:\n" << text.c_str();
        }
        find->askedCharacterSet = DicomTextCodec::askedCharacterSet(requestIdentifiers);
        // The limit is read once per request, so a settings change applies from the next request
        // on.
        find->maxAnswers = ServicesSettings::instance()->findMaxResults();
        // The Study Root model has no PATIENT level: such a query does not
        // belong to the SOP class it came on.
        if (requestIdentifiers && std::strcmp(request->AffectedSOPClassUID, UID_FINDStudyRootQueryRetrieveInformationModel) == 0
            && DcmDatasetParser::getQueryRetrieveLevel(requestIdentifiers) == PatientLevel) {
            LOG_WARN(LogRanks::storeService, -1) << "HandlerCFind: a Study Root query at PATIENT level is refused";
            response->DimseStatus = DimseStatus::IdentifierDoesNotMatchSopClass;
            return;
        }
        // A look-up that found no database connection in time leaves the
        // matches incomplete, however the search took it: no answer then.
        const DatabaseConnectionPool::WaitWatch databaseWaits;
        find->found = requestIdentifiers && search(*find, requestIdentifiers);
        // At PATIENT level every study is read now, because the patient list and its totals need
        // all of them before the first answer.
        if (find->found && data.level == PatientLevel && !collectPatients(*find)) {
            LOG_ERROR(LogRanks::storeService, -1) << "HandlerCFind: reading the study matches failed";
            find->found = false;
        }
        if (databaseWaits.ranOut())
            find->found = false;
        if (!find->found) {
            response->DimseStatus = DimseStatus::UnableToProcess;
            return;
        }
    }

    Study* study = nullptr;
    Series* series = nullptr;
    DicomObject* object = nullptr;
    const PatientMatch* patient = nullptr;
    std::unique_ptr<Study> studyMatch;
    // Response number N answers match N−1, and one past the last match gives the final Success.
    // With 3 series, calls 1 to 3 are pending and call 4 succeeds.
    switch (data.level) {
    case PatientLevel:
        if (responseCount > find->patients.size()) {
            response->DimseStatus = DimseStatus::Success;
            return;
        }
        patient = &find->patients.at(responseCount - 1);
        break;
    case ImageLevel:
        if (responseCount > data.objects.size()) {
            response->DimseStatus = DimseStatus::Success;
            return;
        }
        study = data.study.data();
        // Every instance is answered with the same study and first series from the search; when
        // they are absent, the request's values stay.
        series = data.series.isEmpty() ? nullptr : data.series.first();
        object = data.objects.at(responseCount - 1);
        break;
    case SeriesLevel:
        if (responseCount > data.series.size()) {
            response->DimseStatus = DimseStatus::Success;
            return;
        }
        study = data.study.data();
        series = data.series.at(responseCount - 1);
        break;
    // Reached only at STUDY level, since any other level fails the first call's search.
    default: {
        // Rewinds the iterator before the first study answer.
        if (responseCount == 1)
            data.studiesIterator->first();
        const Next next = nextStudy(*find, studyMatch);
        if (next == Next::Failed) {
            LOG_ERROR(LogRanks::storeService, -1) << "HandlerCFind: reading the study matches failed";
            response->DimseStatus = DimseStatus::UnableToProcess;
            return;
        }
        if (next == Next::Done) {
            response->DimseStatus = DimseStatus::Success;
            return;
        }
        study = studyMatch.get();
        break;
    }
    }

    // The check comes after a match was picked, so exactly maxAnswers matches still end in
    // Success. With a limit of 100, calls 1 to 100 are pending and a 101st match ends the exchange
    // with Out of Resources.
    if (responseCount > find->maxAnswers) {
        LOG_WARN(LogRanks::storeService, -1)
            << "HandlerCFind: the search matches more than the maximum of " << find->maxAnswers
            << " answers (\"dicom/find_max_results\"); the answers end there";
        // Success would tell the peer that it holds every match. The C-FIND
        // statuses have no "cut" warning: the final response is the
        // out-of-resources refusal, which the toolkits show with its Error
        // Comment after the answers already received.
        response->DimseStatus = DimseStatus::OutOfResources;
        if (statusDetail) {
            *statusDetail = new DcmDataset;
            const QByteArray comment = QStringLiteral("More than %1 matches: narrow the search").arg(find->maxAnswers).toLatin1();
            (*statusDetail)->putAndInsertString(DCM_ErrorComment, comment.constData());
        }
        return;
    }
    // The built answer goes to the toolkit as this pending response's identifier.
    response->DimseStatus = DimseStatus::Pending;
    *responseIdentifiers = buildAnswer(requestIdentifiers, data.level, study, series, object, patient,
                                       find->askedCharacterSet);
    if (Log::level() <= Log::TRACE) {
        OFString text;
        DIMSE_dumpMessage(text, *response, DIMSE_OUTGOING, *responseIdentifiers);
        LOG_TRACE(LogRanks::storeService, -1) << "C-FIND SCP RSP:\n" << text.c_str();
    }
}
