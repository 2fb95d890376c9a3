#include "dicom/store/LoadIncomingDicomObjectCommand.h"

#include "core/DurableFiles.h"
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

#include <algorithm>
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

// The longest UID that DICOM allows (VR UI). A longer one cannot travel in a
// C-STORE, C-FIND or C-MOVE command, so the instance could not be found by it.
constexpr int longestUid = 64;

// Fails the run for a data set that the archive will never take as it is,
// saying why to the peer (`comment`) and in the log (`text`).
CommandResult refuse(const StoreDicomFileContextData& record, StoreRefusal::Reason reason, const QString& comment,
                     const QString& text)
{
    record.refusal->reason = reason;
    record.refusal->comment = comment;
    warnStore(text);
    return CommandResult::Failed;
}

// The bytes of native Pixel Data its image attributes call for; 0 when the
// data set has none, or encapsulated (compressed) frames.
qint64 neededPixelBytes(DcmDataset* dataset)
{
    DcmElement* pixels = nullptr;
    if (dataset->findAndGetElement(DCM_PixelData, pixels).bad() || !pixels ||
        pixels->getLengthField() == DCM_UndefinedLength)
        return 0;
    Uint16 rows = 0, columns = 0, bitsAllocated = 0, samples = 1;
    if (dataset->findAndGetUint16(DCM_Rows, rows).bad() || dataset->findAndGetUint16(DCM_Columns, columns).bad() ||
        dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated).bad())
        return 0;
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    Sint32 frames = 1;
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    const qint64 bits = qint64(rows) * columns * std::max<Uint16>(samples, 1) * frames * bitsAllocated;
    return (bits + 7) / 8;
}

// What the data set says against what its command announced; empty when
// they agree (or nothing was announced).
QString commandMismatch(const StoreDicomFileContextData& record, const QString& sopClassUid, const QString& sopUid)
{
    QStringList differences;
    if (!record.commandSopClassUid.isEmpty() && record.commandSopClassUid != sopClassUid)
        differences << QStringLiteral("the command's Affected SOP Class UID ") + record.commandSopClassUid;
    if (!record.contextSopClassUid.isEmpty() && record.contextSopClassUid != sopClassUid)
        differences << QStringLiteral("the presentation context's SOP class ") + record.contextSopClassUid;
    if (differences.isEmpty() && !record.commandSopInstanceUid.isEmpty() && record.commandSopInstanceUid != sopUid)
        return QStringLiteral("the command's Affected SOP Instance UID ") + record.commandSopInstanceUid
               + QStringLiteral(" differs from the data set's ") + sopUid;
    if (differences.isEmpty())
        return QString();
    return differences.join(QStringLiteral(" and ")) + QStringLiteral(" differ from the data set's SOP Class UID ")
           + (sopClassUid.isEmpty() ? QStringLiteral("(none)") : sopClassUid);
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
    // The file is complete: its data goes to the disk while it is read and
    // filed, before the flush that its commit waits for.
    DurableFiles::startWriteback(file->handle());

    DcmFileFormat fileFormat;
    {
        DcmQIODeviceInputStream stream(file);
        fileFormat.transferInit();
        const OFCondition condition = fileFormat.read(stream, EXS_Unknown, EGL_noChange, 4096);
        fileFormat.transferEnd();
        if (condition.bad())
            return refuse(record, StoreRefusal::CannotUnderstand, QStringLiteral("The data set cannot be read"),
                          QStringLiteral("Can not load the file ") + record.filePath + QStringLiteral(": ")
                              + QString::fromLatin1(condition.text()));
    }
    DcmDataset* dataset = fileFormat.getDataset();
    if (!dataset || dataset->card() == 0)
        return refuse(record, StoreRefusal::CannotUnderstand, QStringLiteral("The data set is empty"),
                      QStringLiteral("Dataset is not loaded. Dicom file may be corrupted"));

    const QString studyUid = stringValue(dataset, DCM_StudyInstanceUID);
    const QString seriesUid = stringValue(dataset, DCM_SeriesInstanceUID);
    const QString sopUid = stringValue(dataset, DCM_SOPInstanceUID);
    // Without its three UIDs an instance can be neither filed nor found again.
    const QPair<QString, const char*> required[] = {
        {studyUid, "Study Instance UID"}, {seriesUid, "Series Instance UID"}, {sopUid, "SOP Instance UID"}};
    for (const auto& uid : required) {
        const QString name = QLatin1String(uid.second);
        if (uid.first.isEmpty())
            return refuse(record, StoreRefusal::CannotUnderstand, QStringLiteral("No ") + name,
                          QStringLiteral("the data set has no ") + name + QStringLiteral(". The file ")
                              + record.filePath + QStringLiteral(" is skipped"));
        if (uid.first.size() > longestUid)
            return refuse(record, StoreRefusal::CannotUnderstand, QStringLiteral("Invalid ") + name,
                          QStringLiteral("the data set's ") + name + QStringLiteral(" is longer than ")
                              + QString::number(longestUid) + QStringLiteral(" characters: ") + uid.first
                              + QStringLiteral(". The file ") + record.filePath + QStringLiteral(" is skipped"));
    }
    const QString mismatch = commandMismatch(record, stringValue(dataset, DCM_SOPClassUID), sopUid);
    if (!mismatch.isEmpty())
        return refuse(record, StoreRefusal::DoesNotMatchCommand,
                      QStringLiteral("The data set does not match its C-STORE command"),
                      QStringLiteral("the data set does not match its command: ") + mismatch
                          + QStringLiteral(". The file ") + record.filePath + QStringLiteral(" is skipped"));

    // Pixel Data shorter than the image needs is kept as received (the peer
    // may hold nothing better), and the peer is warned that it is not whole.
    DcmElement* pixels = nullptr;
    const qint64 needed = neededPixelBytes(dataset);
    if (needed > 0 && dataset->findAndGetElement(DCM_PixelData, pixels).good() && pixels->getLengthField() < needed) {
        *record.warning = QStringLiteral("Pixel Data shorter than the image needs");
        warnStore(QStringLiteral("the Pixel Data of ") + sopUid + QStringLiteral(" holds ")
                  + QString::number(pixels->getLengthField()) + QStringLiteral(" bytes, its image needs ")
                  + QString::number(needed) + QStringLiteral(": stored as received"));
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
    record.knownInstanceId = 0;

    // The next instance of a series this thread has just filed goes where
    // the last one went, without asking the archive; the insert of its row
    // checks that nothing has changed since.
    std::unique_ptr<Series> knownSeries;
    std::unique_ptr<DicomStorageDevice> knownDevice;
    if (RecentSeries::recall(studyUid, seriesUid, knownSeries, knownDevice, record.knownInstanceId)) {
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
    record.knownInstanceId = found.seriesInstanceId;

    // An instance belongs to one series and a series to one study. Filing
    // it under others would leave the new study or series without it (the
    // row stays where it is) while the peer is told it was stored.
    const Series* archivedSeries = object ? object->getSeries() : nullptr;
    if (archivedSeries && (!series || archivedSeries->getDatabaseId() != series->getDatabaseId()))
        return refuseArchivedElsewhere(record, QStringLiteral("SOP Instance"), sopUid,
                                       archivedSeries->getDatabaseId(), studyUid, seriesUid);
    if (series && series->getStudy() && (!study || series->getStudy()->getDatabaseId() != study->getDatabaseId()))
        return refuseArchivedElsewhere(record, QStringLiteral("Series Instance"), seriesUid, series->getDatabaseId(),
                                       studyUid, seriesUid);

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

CommandResult LoadIncomingDicomObjectCommand::refuseArchivedElsewhere(const StoreDicomFileContextData& record,
                                                                      const QString& what, const QString& uid,
                                                                      int archivedSeriesId, const QString& studyUid,
                                                                      const QString& seriesUid)
{
    QString archivedSeriesUid;
    QString archivedStudyUid;
    if (!ArchiveLookup::seriesAndStudyUids(archivedSeriesId, archivedSeriesUid, archivedStudyUid))
        return CommandResult::Failed;
    const QString other = archivedStudyUid == studyUid ? QStringLiteral("series") : QStringLiteral("study");
    return refuse(record, StoreRefusal::ArchivedElsewhere,
                  what + QStringLiteral(" UID archived under another ") + other,
                  QStringLiteral("the ") + what + QStringLiteral(" UID ") + uid
                      + QStringLiteral(" is archived under study ") + archivedStudyUid + QStringLiteral(" (series ")
                      + archivedSeriesUid + QStringLiteral("); the data set names study ") + studyUid
                      + QStringLiteral(" (series ") + seriesUid + QStringLiteral("). The file ") + record.filePath
                      + QStringLiteral(" is refused"));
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
