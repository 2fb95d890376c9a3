/*
 * Writes pretty-printed DICOM JSON in which Pixel Data and Encapsulated Document become bulk-data
 * links rather than inline values. The link uses the instance's three UIDs, which are read once
 * when the object is constructed and kept as pointers into the data set.
 */
#include "dicomweb/BulkDataJsonUri.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>

BulkDataJsonUri::BulkDataJsonUri(DcmDataset* dataset, const QString& baseUrl)
    : DcmJsonFormatPretty(OFTrue)
    , baseUrl(baseUrl)
{
    // The pointers refer to the data set's own storage, which is why the data set must outlive
    // this object.
    dataset->findAndGetString(DCM_StudyInstanceUID, studyUid);
    dataset->findAndGetString(DCM_SeriesInstanceUID, seriesUid);
    dataset->findAndGetString(DCM_SOPInstanceUID, instanceUid);
}

OFBool BulkDataJsonUri::asBulkDataURI(const DcmTagKey& tag, OFString& uri)
{
    // OFFalse lets the toolkit write every other tag's value inline.
    if (tag != DCM_PixelData && tag != DCM_EncapsulatedDocument)
        return OFFalse;
    // Eight lowercase hex digits of the tag; Pixel Data (7FE0,0010) gives "7fe00010".
    const QString tagText = QStringLiteral("%1%2")
                                .arg(tag.getGroup(), 4, 16, QLatin1Char('0'))
                                .arg(tag.getElement(), 4, 16, QLatin1Char('0'));
    const QString link = baseUrl + QStringLiteral("/studies/") + QString::fromLatin1(studyUid)
                         + QStringLiteral("/series/") + QString::fromLatin1(seriesUid)
                         + QStringLiteral("/instances/") + QString::fromLatin1(instanceUid)
                         + QStringLiteral("/bulk/") + tagText;
    uri = OFString(link.toLocal8Bit().constData());
    return OFTrue;
}
