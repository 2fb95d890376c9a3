#pragma once

#include "database/archive/DicomValuesHolder.h"
#include "database/archive/KeysDicom.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dctag.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVariant>
#include <QVector>

class Study;
class Series;
class DicomObject;
class ScheduledProceduresWorklist;
class UnifiedProceduresWorklist;

// The UID root a new UID is made under.
enum GeneratingUidLevel { StudyUidLevel = 0, SeriesUidLevel = 1, InstanceUidLevel = 2 };

// Maps between toolkit datasets and the archive's own value sets and
// records: query keys read from datasets and DICOMweb parameters, and answer
// datasets built from records. Static functions without state: any thread
// may call them, each on its own dataset.
class DcmDatasetParser
{
public:
    // Reading datasets into value sets.
    static DicomValuesHolder parse(DcmDataset* dataset);
    static DicomValuesHolder parseStudyKeys(DcmDataset* dataset);
    static DicomValuesHolder parseSeriesKeys(DcmDataset* dataset);
    static DicomValuesHolder parseImageKeys(DcmDataset* dataset);
    static DicomValuesHolder parseMwlKeys(DcmDataset* dataset);
    static DicomValuesHolder parseUwlKeys(DcmDataset* dataset);

    static bool getTagValue(DcmElement* element, QVariant& value, const QString& characterSet);
    static OFCondition getElementValue(DcmDataset& dataset, const DcmTagKey& tag, QString& value,
                                       const QString& characterSet);
    static OFCondition getSequenceValues(DcmDataset& dataset, const DcmTagKey& sequence,
                                         const QVector<DcmTagKey>& tags,
                                         QVector<QPair<DcmTagKey, QString> >& values);
    static QueryRetrieveLevels getQueryRetrieveLevel(DcmDataset* dataset);
    static QString getUIDByQRLevel(DcmDataset* dataset, QueryRetrieveLevels level);
    static void generateUID(QString& uid, GeneratingUidLevel level);
    static bool determineEncodingType(E_TransferSyntax transferSyntax);

    // DICOMweb query parameters into value sets.
    static DicomValuesHolder translateIeStudyAttributes(const QList<QPair<QString, QString> >& parameters);
    static DicomValuesHolder translateIeSeriesAttributes(const QList<QPair<QString, QString> >& parameters);
    static DicomValuesHolder translateIeImageAttributes(const QList<QPair<QString, QString> >& parameters);
    static DicomValuesHolder translateIeWorklistAttributes(const QList<QPair<QString, QString> >& parameters);

    // Answer datasets from records; `*out` receives a new dataset the caller
    // owns. An answer with non-ASCII text names its character set.
    static void fillResponseDataset(DcmDataset** out, const Study& study, QString baseUrl,
                                    const QVector<DcmTag>& requested);
    static void fillResponseDataset(DcmDataset** out, const Series& series, QString baseUrl,
                                    const QVector<DcmTag>& requested);
    static void fillResponseDataset(DcmDataset** out, const DicomObject& object, QString baseUrl,
                                    const QVector<DcmTag>& requested);
    // One modality worklist C-FIND match (first scheduled step only) and one
    // unified procedure step (its last step); the entry must hold a step.
    // The answer is in the requester's character set (the request's
    // (0008,0005)) when that holds every value, otherwise in UTF-8.
    static void fillResponseDataset(DcmDataset** out, const ScheduledProceduresWorklist& worklist,
                                    const QString& askedCharacterSet = QString());
    static void fillResponseDataset(DcmDataset** out, const UnifiedProceduresWorklist& worklist,
                                    const QString& askedCharacterSet = QString());
    // SOP Classes in Study, backslash-separated: read only when a request
    // asks for it, one query per answered study; empty when that fails (logged).
    static QString sopClassesInStudy(const Study& study);
    static OFCondition putKeyIntoDataset(const Study& study, const DcmTag& tag, DcmDataset* dataset);
    static OFCondition putKeyIntoDataset(const Series& series, const DcmTag& tag, DcmDataset* dataset);
    static OFCondition putKeyIntoDataset(const DicomObject& object, const DcmTag& tag, DcmDataset* dataset);
    // One item of the Failed SOP Sequence of a STOW-RS answer; the caller
    // keeps `sequence` and `inserted` for the whole answer.
    static void fillErrorDataset(DcmSequenceOfItems*& sequence, QSharedPointer<DcmDataset>& answer, bool& inserted,
                                 const QSharedPointer<DicomObject>& object, unsigned short failureReason);

    // URLs of DICOMweb answers.
    static QString buildRetrieveUrl(const QString& studyUid, const QString& baseUrl, const QString& seriesUid,
                                    const QString& instanceUid, const QString& bulkdata);
    static QString buildBulkdataUri(const char* studyUid, const char* seriesUid, const char* instanceUid,
                                    const DcmTagKey& tag);
};
