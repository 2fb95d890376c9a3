/*
 * Runs a QIDO-RS search for any route. The request processor picks the answer type and validates
 * the query; path UIDs and query keys then become a DicomValuesHolder for the DAO finder of the
 * route's level. The records found become data sets in findDatasets, except for plain JSON study
 * searches, which are written straight from Study records. The result is held to the server's
 * maximum by fetching one extra record. Unsupported keys, unknown include fields and a cut result
 * are each reported as a Warning header. Everything found is owned here and freed before
 * returning.
 */
#include "dicomweb/qido/QidoSearch.h"

#include "database/DAOFacade.h"
#include "database/archive/KeysDicom.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/dataset/PersonNameXml.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "dicomweb/qido/SearchAnswerJson.h"
#include "http-server/Part.h"
#include "http-server/Request.h"
#include "settings/ServicesSettings.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

#include <algorithm>
#include <iterator>

#include <sstream>

namespace {

// The function-local static builds the parameter name once, on first use, and shares it after.
const QString& studyParamUid()
{
    static const QString name = QStringLiteral("study");
    return name;
}

const QString& seriesParamUid()
{
    static const QString name = QStringLiteral("series");
    return name;
}

// Finds the records of one level, at most `limit` of them, and turns each
// into an answer data set.
template <typename Record, typename Finder>
bool findDatasets(Finder finder, const DicomValuesHolder& keys, const QidoRequestProcessor& processor,
                  quint32 limit, const QVector<DcmTag>& includeTags, QVector<DcmDataset*>& datasets)
{
    QVector<Record*> records;
    // Fuzzy matching and offset come from the processor; `limit` already counts the extra record
    // that tells whether the result is cut.
    const bool found = finder(keys, records, processor.getFuzzyMatching(), limit, processor.getOffset());
    if (found) {
        for (const Record* record : records) {
            DcmDataset* dataset = nullptr;
            // A record whose data set comes back null is skipped, so `datasets` may end up shorter
            // than `records`.
            DcmDatasetParser::fillResponseDataset(&dataset, *record, processor.retrieveURL(), includeTags);
            if (dataset)
                datasets.append(dataset);
        }
    }
    // Records are freed whether or not the search succeeded; the data sets outlive them and belong
    // to the caller.
    qDeleteAll(records);
    return found;
}

// The attributes every result of a level holds, as fillResponseDataset
// writes them.
bool isInDefaultAnswer(Qido::SearchRoute::Level level, const DcmTagKey& tag)
{
    static const DcmTagKey study[] = {
        DCM_StudyDate, DCM_StudyTime, DCM_AccessionNumber, DCM_ModalitiesInStudy, DCM_ReferringPhysicianName,
        DCM_RetrieveURL, DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_PatientSex,
        DCM_StudyInstanceUID, DCM_StudyID, DCM_NumberOfStudyRelatedSeries, DCM_NumberOfStudyRelatedInstances,
    };
    // The request attributes are one item of the sequence: naming them again
    // would add a second.
    static const DcmTagKey series[] = {
        DCM_Modality, DCM_SeriesDescription, DCM_RetrieveURL, DCM_SeriesInstanceUID, DCM_SeriesNumber,
        DCM_NumberOfSeriesRelatedInstances, DCM_PerformedProcedureStepStartDate,
        DCM_PerformedProcedureStepStartTime, DCM_RequestAttributesSequence, DCM_ScheduledProcedureStepID,
        DCM_RequestedProcedureID,
    };
    static const DcmTagKey instance[] = {
        DCM_SOPClassUID, DCM_SOPInstanceUID, DCM_InstanceAvailability, DCM_RetrieveURL, DCM_InstanceNumber,
        DCM_Rows, DCM_Columns, DCM_BitsAllocated, DCM_NumberOfFrames,
    };
    // A linear scan over at most 14 keys. For example, asking about DCM_PatientName at the Series
    // level returns false, so that key becomes an include tag.
    const auto holds = [&tag](const auto& keys) { return std::find(std::begin(keys), std::end(keys), tag) != std::end(keys); };
    switch (level) {
    case Qido::SearchRoute::Study:
        return holds(study);
    case Qido::SearchRoute::Series:
        return holds(series);
    case Qido::SearchRoute::Instance:
        return holds(instance);
    }
    // Reached only for a value outside the enum; it also keeps the function from ending without a
    // return.
    return false;
}

Http::ResponseData xmlAnswer(const QVector<DcmDataset*>& datasets)
{
    // One boundary is shared by every part and named in the answer's Content-Type.
    const QString boundary = RequestProcessor::generateBoundary();
    QVector<Http::Part> parts;
    parts.reserve(datasets.size());
    for (DcmDataset* dataset : datasets) {
        std::ostringstream stream;
        PersonNameXml::prepare(*dataset);
        // XF_useNativeModel writes the Native DICOM Model XML that application/dicom+xml carries.
        dataset->writeXML(stream, DCMTypes::XF_useNativeModel);
        Http::Part part;
        part.boundary = boundary;
        part.headers.addHeader(Http::Headers::ContentType, Wado::ContentType::ApplicationDicomXml);
        part.data = QByteArray::fromStdString(stream.str());
        parts.append(part);
    }
    Http::ResponseData answer = Http::success();
    answer.headers.addHeader(Http::Headers::ContentType, RequestProcessor::wrapMultipartContentType(
                                                             Wado::ContentType::ApplicationDicomXml, boundary));
    answer.body = parts;
    return answer;
}

void addWarnings(Http::ResponseData& answer, const QStringList& warnings)
{
    // Each warning becomes its own Warning header rather than one joined value.
    for (const QString& warning : warnings)
        answer.headers.addHeader(QStringLiteral("Warning"), warning);
}

} // namespace

namespace Qido {

Http::ResponseData search(const Http::Request& request, const QMap<QString, QString>& params,
                          const SearchRoute& route)
{
    QidoRequestProcessor processor(request);
    // JSON is the default and DICOM XML the only other type accepted; any other Accept is answered
    // 406.
    processor.setDefaultAcceptType(Wado::ContentType::ApplicationDicomJson,
                                   {Wado::ContentType::ApplicationDicomJson, Wado::ContentType::ApplicationDicomXml});
    bool ok = false;
    const Wado::PayloadType accepted = processor.selectAcceptType(ok);
    if (!ok)
        return Http::notAcceptable();
    // A malformed query parameter is answered 400 naming it, before the database is touched.
    const QString invalid = processor.invalidParameter();
    if (!invalid.isEmpty())
        return Http::badRequest(invalid);

    const QString studyUid = params.value(studyParamUid());
    const QString seriesUid = params.value(seriesParamUid());
    // A malformed UID in the path is treated as a missing resource and answered 404.
    if ((route.studyInPath && !isUid(studyUid)) || (route.seriesInPath && !isUid(seriesUid)))
        return Http::notFound();

    // Query keys come only from the levels the route reads; path UIDs are set after them.
    DicomValuesHolder keys;
    if (route.studyKeys)
        keys += processor.translateStudyAttributes();
    if (route.seriesKeys)
        keys += processor.translateSeriesAttributes();
    if (route.instanceKeys)
        keys += processor.translateInstanceAttributes();
    if (route.studyInPath)
        keys.setValue(StudyInstanceUID, studyUid);
    if (route.seriesInPath)
        keys.setValue(SeriesInstanceUID, seriesUid);

    QVector<DcmTag> includeTags = processor.getIncludefieldsTags();
    // Matching keys come back in every result; those the level's answer
    // holds anyway need no column of the full finders.
    for (const DcmTag& tag : processor.matchKeyTags()) {
        // For example, a study search matching on PatientID adds nothing, while one on
        // StudyDescription adds that tag and so switches to the full finders.
        if (!isInDefaultAnswer(route.level, tag))
            includeTags.append(tag);
    }
    // The full finders load every study, series and storage column, so that
    // any included attribute can be filled.
    const bool full = !includeTags.isEmpty();
    // One more than the most answered tells whether the result is cut.
    const quint32 maximum = quint32(ServicesSettings::instance()->wadoMaxResults());
    // For example, with a maximum of 100, limit=200 is capped and 101 records are asked for. With
    // limit=50, 50 are asked for and no cut warning is ever given.
    const bool capped = processor.getLimit() > maximum;
    const quint32 limit = capped ? maximum + 1 : processor.getLimit();
    // Any accepted type other than DICOM XML is answered as JSON.
    const bool json = accepted.text() != Wado::ContentType::ApplicationDicomXml;
    // The answer of studies with the default attributes, in JSON, is written
    // from the records themselves: no data set is built for a plain study.
    const bool fromRecords = route.level == SearchRoute::Study && json && !full;
    QVector<::Study*> studies;
    QVector<DcmDataset*> datasets;
    bool found = false;
    switch (route.level) {
    case SearchRoute::Study:
        if (fromRecords)
            found = DAOFacade::findDicomStudiesByVariousParams(keys, studies, processor.getFuzzyMatching(), limit,
                                                               processor.getOffset());
        else
            found = findDatasets<::Study>(DAOFacade::findDicomStudiesByVariousParams, keys, processor, limit,
                                          includeTags, datasets);
        break;
    case SearchRoute::Series:
        // Only the full finder names each series' study, which its
        // Retrieve URL needs.
        found = findDatasets<::Series>(DAOFacade::findFullDicomSeriesByVariousParams, keys, processor, limit,
                                       includeTags, datasets);
        break;
    case SearchRoute::Instance:
        // Instances use the lighter finder unless included attributes need every column.
        found = findDatasets<DicomObject>(full ? DAOFacade::findFullDicomObjectsByVariousParams
                                               : DAOFacade::findDicomObjectsByVariousParams,
                                          keys, processor, limit, includeTags, datasets);
        break;
    }
    // Owns what was found, whichever way it was kept.
    const auto release = [&studies, &datasets] {
        qDeleteAll(studies);
        qDeleteAll(datasets);
    };
    if (!found) {
        release();
        // A finder that reports failure is answered 500, which is distinct from an empty match.
        return Http::internalServerError();
    }
    QStringList warnings;
    // Warnings are built only after a successful search, so a 500 carries none.
    const QStringList unsupported =
        processor.unsupportedKeys(route.studyKeys, route.seriesKeys, route.instanceKeys);
    if (!unsupported.isEmpty())
        warnings.append(QStringLiteral("299 - \"The following query keys are not supported and were ignored: %1\"")
                            .arg(unsupported.join(QStringLiteral(", "))));
    const QStringList unknownFields = processor.unknownIncludeFields();
    if (!unknownFields.isEmpty())
        warnings.append(QStringLiteral("299 - \"The following include fields name no attribute and were ignored: %1\"")
                            .arg(unknownFields.join(QStringLiteral(", "))));
    const int count = fromRecords ? studies.size() : datasets.size();
    // `count` exceeds `maximum` only when the extra record came back; dropping it leaves exactly
    // `maximum`. For example, 101 found with a maximum of 100 answers 100 plus a warning.
    if (capped && quint32(count) > maximum) {
        if (fromRecords)
            delete studies.takeLast();
        else
            delete datasets.takeLast();
        warnings.append(QStringLiteral("299 - \"The number of results exceeded the maximum of %1 supported by the "
                                       "server. Additional results can be requested with offset.\"")
                            .arg(maximum));
    }
    // No match is answered 204 with the JSON content type, and the warnings are still attached.
    if (studies.isEmpty() && datasets.isEmpty()) {
        Http::ResponseData answer = Http::noContent();
        answer.headers.addHeader(Http::Headers::ContentType, Wado::ContentType::ApplicationDicomJson);
        addWarnings(answer, warnings);
        return answer;
    }

    Http::ResponseData answer;
    if (!json) {
        // XML is always built from data sets, since `fromRecords` requires JSON.
        answer = xmlAnswer(datasets);
    } else {
        answer = Http::success();
        answer.headers.addHeader(Http::Headers::ContentType, Wado::ContentType::ApplicationDicomJson);
        answer.body = fromRecords ? studySearchAnswerJson(studies, processor.retrieveURL())
                                  : searchAnswerJson(datasets);
    }
    // Freed only after the body is serialised into bytes, which no longer refer to the records or
    // data sets.
    release();
    addWarnings(answer, warnings);
    return answer;
}

} // namespace Qido
