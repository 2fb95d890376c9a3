#include "dicom/dataset/DcmDatasetParser.h"

#include "dicom/dataset/WadoEndpoint.h"

QString DcmDatasetParser::buildBulkdataUri(const char* studyUid, const char* seriesUid, const char* instanceUid,
                                           const DcmTagKey& tag)
{
    const WadoEndpoint endpoint = WadoEndpoint::current();
    const QString tagText = QStringLiteral("%1%2")
                                .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                                .arg(tag.getElement(), 4, 16, QLatin1Char('0'));
    // The path of the retrieval service's route for one attribute of an
    // instance; always the unsecured port and plain http.
    return QStringLiteral("http://%1:%2/studies/%3/series/%4/instances/%5/bulk/%6")
        .arg(endpoint.address, QString::number(endpoint.port), QString::fromLatin1(studyUid ? studyUid : ""),
             QString::fromLatin1(seriesUid ? seriesUid : ""), QString::fromLatin1(instanceUid ? instanceUid : ""),
             tagText);
}
