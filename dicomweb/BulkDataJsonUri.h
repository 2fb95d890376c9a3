#pragma once

#include <dcmtk/dcmdata/dcjson.h>

#include <QString>

class DcmDataset;

// DICOM JSON of one stored instance in which Pixel Data and Encapsulated
// Document are links ("BulkDataURI") to the instance's bulk-data route
// instead of inline Base64. Made for one data set, which must outlive it.
class BulkDataJsonUri : public DcmJsonFormatPretty
{
public:
    // `baseUrl`: scheme, host and port the client addressed ("http://host:port").
    BulkDataJsonUri(DcmDataset* dataset, const QString& baseUrl);

    OFBool asBulkDataURI(const DcmTagKey& tag, OFString& uri) override;

private:
    QString baseUrl;
    const char* studyUid = nullptr;
    const char* seriesUid = nullptr;
    const char* instanceUid = nullptr;
};
