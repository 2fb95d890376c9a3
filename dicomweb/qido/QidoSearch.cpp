#include "dicomweb/qido/QidoSearch.h"

#include "database/DAOFacade.h"
#include "database/archive/KeysDicom.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/MetadataWriter.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/QidoRequestProcessor.h"
#include "http-server/Part.h"
#include "http-server/Request.h"

#include <dcmtk/dcmdata/dcdatset.h>

#include <sstream>

namespace {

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

// Finds the records of one level and turns each into an answer data set.
template <typename Record, typename Finder>
bool findDatasets(Finder finder, const DicomValuesHolder& keys, const QidoRequestProcessor& processor,
                  const QVector<DcmTag>& includeTags, QVector<DcmDataset*>& datasets)
{
    QVector<Record*> records;
    const bool found = finder(keys, records, processor.getFuzzyMatching(), processor.getLimit(), processor.getOffset());
    if (found) {
        for (const Record* record : records) {
            DcmDataset* dataset = nullptr;
            DcmDatasetParser::fillResponseDataset(&dataset, *record, processor.retrieveURL(), includeTags);
            if (dataset)
                datasets.append(dataset);
        }
    }
    qDeleteAll(records);
    return found;
}

Http::ResponseData xmlAnswer(const QVector<DcmDataset*>& datasets)
{
    const QString boundary = RequestProcessor::generateBoundary();
    QVector<Http::Part> parts;
    parts.reserve(datasets.size());
    for (DcmDataset* dataset : datasets) {
        std::ostringstream stream;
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

} // namespace

namespace Qido {

Http::ResponseData search(const Http::Request& request, const QMap<QString, QString>& params,
                          const SearchRoute& route)
{
    QidoRequestProcessor processor(request);
    processor.setDefaultAcceptType(Wado::ContentType::ApplicationDicomJson,
                                   {Wado::ContentType::ApplicationDicomJson, Wado::ContentType::ApplicationDicomXml});
    bool ok = false;
    const Wado::PayloadType accepted = processor.selectAcceptType(ok);
    if (!ok)
        return Http::notAcceptable();

    const QString studyUid = params.value(studyParamUid());
    const QString seriesUid = params.value(seriesParamUid());
    if ((route.studyInPath && !isUid(studyUid)) || (route.seriesInPath && !isUid(seriesUid)))
        return Http::notFound();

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

    const QVector<DcmTag> includeTags = processor.getIncludefieldsTags();
    // The full finders load every study, series and storage column, so that
    // any included attribute can be filled.
    const bool full = !includeTags.isEmpty();
    QVector<DcmDataset*> datasets;
    bool found = false;
    switch (route.level) {
    case SearchRoute::Study:
        found = findDatasets<::Study>(DAOFacade::findDicomStudiesByVariousParams, keys, processor, includeTags,
                                      datasets);
        break;
    case SearchRoute::Series:
        found = findDatasets<::Series>(full ? DAOFacade::findFullDicomSeriesByVariousParams
                                            : DAOFacade::findDicomSeriesByVariousParams,
                                       keys, processor, includeTags, datasets);
        break;
    case SearchRoute::Instance:
        found = findDatasets<DicomObject>(full ? DAOFacade::findFullDicomObjectsByVariousParams
                                               : DAOFacade::findDicomObjectsByVariousParams,
                                          keys, processor, includeTags, datasets);
        break;
    }
    if (!found)
        return Http::internalServerError();
    if (datasets.isEmpty()) {
        Http::ResponseData answer = Http::noContent();
        answer.headers.addHeader(Http::Headers::ContentType, Wado::ContentType::ApplicationDicomJson);
        return answer;
    }

    Http::ResponseData answer;
    if (accepted.text() == Wado::ContentType::ApplicationDicomXml) {
        answer = xmlAnswer(datasets);
    } else {
        QByteArray json;
        MetadataWriter::getMetadataInJSon(datasets, json);
        answer = Http::success();
        answer.headers.addHeader(Http::Headers::ContentType, Wado::ContentType::ApplicationDicomJson);
        answer.body = json;
    }
    qDeleteAll(datasets);
    return answer;
}

} // namespace Qido
