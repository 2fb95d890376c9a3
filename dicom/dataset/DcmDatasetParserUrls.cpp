/*
 * Builds DICOMweb retrieve URLs by nesting the study, series, instance and bulkdata parts under
 * the caller's base URL, stopping at the first empty level.
 */
#include "dicom/dataset/DcmDatasetParser.h"

QString DcmDatasetParser::buildRetrieveUrl(const QString& studyUid, const QString& baseUrl, const QString& seriesUid,
                                           const QString& instanceUid, const QString& bulkdata)
{
    // Without a study there is nothing to retrieve: not even the base URL.
    if (studyUid.isEmpty())
        return QString("");
    QString url = baseUrl + QStringLiteral("/studies/%1").arg(studyUid);
    // E.g. base B, study 1.2 and no series give B/studies/1.2; a bulkdata part is added only under
    // an instance.
    if (seriesUid.isEmpty())
        return url;
    url += QStringLiteral("/series/%1").arg(seriesUid);
    if (instanceUid.isEmpty())
        return url;
    url += QStringLiteral("/instances/%1").arg(instanceUid);
    if (!bulkdata.isEmpty())
        url += QStringLiteral("/bulkdata/%1").arg(bulkdata);
    return url;
}
