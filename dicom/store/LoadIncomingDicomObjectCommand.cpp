#include "dicom/store/LoadIncomingDicomObjectCommand.h"

#include "core/Log.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/io/DcmQIODeviceInputStream.h"
#include "dicom/store/ArchiveLookup.h"
#include "dicom/store/RecentSeries.h"
#include "dicom/store/StoreCommandSupport.h"
#include "dicom/store/StoringInstances.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>

#include <QFile>

#include <memory>

namespace {

QString stringValue(DcmItem* item, const DcmTagKey& tag)
{
    OFString value;
    if (!item || item->findAndGetOFStringArray(tag, value).bad())
        return QString();
    return QString::fromLatin1(value.c_str()).trimmed();
}

// A new instance record from the data set, in `series` (owned from then on).
// A data set without its transfer syntax takes the one of the file's meta
// information.
DicomObject* newObject(DcmDataset* dataset, DcmFileFormat& fileFormat, Series* series)
{
    DicomObject* object = DicomObject::createFromDicomValues(DcmDatasetParser::parseImageKeys(dataset), series);
    if (object->getTransferSyntaxUid().isEmpty()) {
        const QString metaSyntax = stringValue(fileFormat.getMetaInfo(), DCM_TransferSyntaxUID);
        if (!metaSyntax.isEmpty())
            object->setTransferSyntaxUid(metaSyntax);
    }
    return object;
}

void warnStore(const QString& text)
{
    Log::warning(QStringLiteral(" LoadIncomingDicomObjectCommand: ") + text, LogRanks::storeService);
}

} // namespace

CommandResult LoadIncomingDicomObjectCommand::execute(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record))
        return CommandResult::Failed;

    auto file = QSharedPointer<QFile>::create(record.filePath);
    if (!file->open(QIODevice::ReadWrite)) {
        Log::warning(QStringLiteral(" LoadIncomingDicomObjectCommand: Can not open the file ") + record.filePath
                         + QStringLiteral(": ") + file->errorString(),
                     LogRanks::dicomCore);
        return CommandResult::Failed;
    }
    record.fileSize = file->size();

    DcmFileFormat fileFormat;
    {
        DcmQIODeviceInputStream stream(file);
        fileFormat.transferInit();
        const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
        fileFormat.transferEnd();
        if (condition.bad()) {
            Log::warning(QStringLiteral(" LoadIncomingDicomObjectCommand: ") + QStringLiteral("Can not load the file ")
                             + record.filePath + QStringLiteral(": ") + QString::fromLatin1(condition.text()),
                         LogRanks::dicomCore);
            return CommandResult::Failed;
        }
    }
    DcmDataset* dataset = fileFormat.getDataset();
    if (!dataset || dataset->card() == 0) {
        Log::warning(QStringLiteral(" LoadIncomingDicomObjectCommand: ")
                         + QStringLiteral("Dataset is not loaded. Dicom file may be corrupted"),
                     LogRanks::dicomCore);
        return CommandResult::Failed;
    }

    const QString studyUid = stringValue(dataset, DCM_StudyInstanceUID);
    const QString seriesUid = stringValue(dataset, DCM_SeriesInstanceUID);
    const QString sopUid = stringValue(dataset, DCM_SOPInstanceUID);
    // Without its three UIDs an instance can be neither filed nor found again.
    const QPair<QString, const char*> required[] = {
        {studyUid, "Study Instance UID"}, {seriesUid, "Series Instance UID"}, {sopUid, "SOP Instance UID"}};
    for (const auto& uid : required) {
        if (uid.first.isEmpty()) {
            warnStore(QStringLiteral("the data set has no ") + QLatin1String(uid.second)
                      + QStringLiteral(". The file ") + record.filePath + QStringLiteral(" is skipped"));
            return CommandResult::Failed;
        }
    }

    // Concurrent copies of one instance are filed one after the other, so the
    // second one finds the first in the archive. A run filed again (after
    // the archive changed under a known series) holds its claim already.
    if (!record.instanceInProgress)
        record.instanceInProgress = StoringInstances::claim(sopUid);
    record.archiveLookedUp = false;
    record.enabledDevices.clear();
    record.deferredHl7Event = false;
    record.recentSeries = false;

    // The next instance of a series this thread has just filed goes where
    // the last one went, without asking the archive; the insert of its row
    // checks that nothing has changed since.
    std::unique_ptr<Series> knownSeries;
    std::unique_ptr<DicomStorageDevice> knownDevice;
    if (RecentSeries::recall(studyUid, seriesUid, knownSeries, knownDevice)) {
        std::unique_ptr<DicomObject> object(newObject(dataset, fileFormat, knownSeries.release()));
        object->setStorageDevice(knownDevice.release());
        record.recentSeries = true;
        record.dicomObject = QSharedPointer<DicomObject>(object.release());
        context->setContextData(record);
        return CommandResult();
    }

    // A failed look-up must not make an archived instance look new.
    ArchiveLookup found;
    if (!ArchiveLookup::read(studyUid, seriesUid, sopUid, found)) {
        warnStore(QStringLiteral("cannot look up the instance ") + sopUid + QStringLiteral(" in the archive"));
        return CommandResult::Failed;
    }
    std::unique_ptr<Study> study = std::move(found.study);
    std::unique_ptr<Series> series = std::move(found.series);
    std::unique_ptr<DicomObject> object = std::move(found.object);
    record.archiveLookedUp = true;
    record.enabledDevices = found.enabledDevices;
    record.deferredHl7Event = found.deferredHl7Event;

    const bool objectSeriesDiffers =
        object && series && object->getSeries() && object->getSeries()->getDatabaseId() != series->getDatabaseId();
    const bool seriesStudyDiffers =
        series && study && series->getStudy() && series->getStudy()->getDatabaseId() != study->getDatabaseId();
    if (objectSeriesDiffers || seriesStudyDiffers) {
        Log::warning(QStringLiteral(" LoadIncomingDicomObjectCommand: study, series and object are inconsistent.")
                         + QStringLiteral(" The image ") + (object ? object->getSopInstanceUid() : QString())
                         + QStringLiteral(" is skipped"),
                     LogRanks::storeService);
        return CommandResult::Failed;
    }

    if (!study)
        study.reset(Study::createFromDicomTags(DcmDatasetParser::parseStudyKeys(dataset)));
    if (series)
        series->setStudy(study.release());
    else
        series.reset(Series::createFromDicomValues(DcmDatasetParser::parseSeriesKeys(dataset), study.release()));
    if (object) {
        object->setSeries(series.release());
    } else {
        object.reset(newObject(dataset, fileFormat, series.release()));
    }

    record.dicomObject = QSharedPointer<DicomObject>(object.release());
    context->setContextData(record);
    return CommandResult();
}

CommandResult LoadIncomingDicomObjectCommand::lookUpAgain(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record) || !record.dicomObject || !record.dicomObject->getSeries())
        return CommandResult::Failed;
    const QString seriesUid = record.dicomObject->getSeries()->getSeriesInstanceUid();
    Log::debug(QStringLiteral(" LoadIncomingDicomObjectCommand: the series ") + seriesUid
                   + QStringLiteral(" is not as it was at its last instance here; the instance ")
                   + record.dicomObject->getSopInstanceUid() + QStringLiteral(" is filed again after a look-up"),
               LogRanks::storeService);
    RecentSeries::forget(seriesUid);
    return execute(context);
}

void LoadIncomingDicomObjectCommand::rollback(PipelineContext* context) const
{
    StoreDicomFileContextData record;
    if (!readStoreRecord(context, record) || record.filePath.isEmpty())
        return;
    // A file that is gone already (moved into the storage, whose own undo
    // deals with it) leaves nothing to collect later.
    if (QFile::exists(record.filePath))
        removeOrLeaveForCollector(record.filePath);
}
