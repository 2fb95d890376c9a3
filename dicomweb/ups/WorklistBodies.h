#pragma once

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

class DcmDataset;
class DcmFileFormat;
class DcmTagKey;

// Data sets into UPS-RS answer bodies and request bodies into data sets.
namespace WorklistBodies {

// The data set alone (no preamble, no meta information), in its own
// transfer syntax with explicit lengths.
void retrieveDicomResponse(DcmDataset& dataset, QByteArray& bytes);
// One DICOM JSON object.
void retrieveJsonResponse(DcmDataset& dataset, QByteArray& bytes);
// The Native DICOM Model, binary values in Base64.
void retrieveXmlResponse(DcmDataset& dataset, QByteArray& bytes);

// Base64 decoding in place when the Content-Encoding says so.
void decodeData(QByteArray& body, const QString& contentEncoding);
// Decodes and reads a body holding a DICOM file or a bare data set; an empty
// `uid` takes the data set's SOP Instance UID. False when the body is not
// readable DICOM (logged).
bool retrieveDicomFileFromRawData(QByteArray& body, const QString& contentEncoding, QString& uid,
                                  DcmFileFormat& file);
// A DICOM JSON body (one object, or an array of one object) as a data set.
// False (logged) when it is not one.
bool retrieveDatasetFromJson(const QByteArray& body, DcmDataset& dataset);
// The state-change body, DICOM or (with `json`) DICOM JSON: its Transaction
// UID and Procedure Step State, both required. False (logged) when either is
// missing or the body is unreadable.
bool RetrieveMandatoryFieldsFromRawData(QByteArray& body, const QString& contentEncoding, bool json,
                                        DcmFileFormat& file, QString& transactionUid, QString& procedureStepState);
// The query parameter named by the tag's keyword or, winning over it, by its
// eight lower-case hexadecimal digits; `value` stays as it was without one.
void retrieveUrlParam(const QUrlQuery& query, const DcmTagKey& tag, QString& value);

} // namespace WorklistBodies
