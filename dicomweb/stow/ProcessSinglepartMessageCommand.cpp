#include "dicomweb/stow/ProcessSinglepartMessageCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"
#include "dicomweb/stow/StowParts.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

namespace {

constexpr unsigned short cannotUnderstand = 0xC000;

void warn(const QString& text)
{
    Log::warning(QStringLiteral("ProcessSinglepartMessageCommand: ") + text, LogRanks::wado);
}

} // namespace

CommandResult ProcessSinglepartMessageCommand::execute(PipelineContext* context) const
{
    StoreWadoFileContextData record;
    if (!readStowRecord(context, record))
        return CommandResult::Failed;

    QVector<StoreWadoMessage> readable;
    for (StoreWadoMessage message : record.messages) {
        if (message.part.headers.getHeaderValue(Http::Headers::ContentType).isEmpty()) {
            warn(QStringLiteral("can't find ContentType header"));
            addFailedSop(record, message.dicomObject, cannotUnderstand);
            record.statusCode = 202;
            continue;
        }
        if (message.part.headers.getHeaderValue(Http::Headers::ContentEncoding).compare(QLatin1String("base64"),
                                                                                        Qt::CaseInsensitive)
            == 0) {
            // The decoded part is held in memory; a Base64 part in a file
            // is read for it (its file goes with the request).
            QByteArray encoded = message.part.data;
            if (!message.part.filePath.isEmpty()) {
                QFile received(message.part.filePath);
                if (received.open(QIODevice::ReadOnly))
                    encoded = received.readAll();
                message.part.filePath.clear();
            }
            message.part.data = QByteArray::fromBase64(encoded);
            message.fileSize = message.part.data.size();
            message.part.headers.setHeader(Http::Headers::ContentEncoding, QString());
        }
        DcmFileFormat file;
        const bool parsed = message.part.filePath.isEmpty() ? Stow::readPart(message.part.data, file)
                                                              : Stow::readPartFile(message.part.filePath, file);
        if (!parsed) {
            warn(QStringLiteral("part is not a readable DICOM instance"));
            addFailedSop(record, message.dicomObject, cannotUnderstand);
            record.statusCode = 202;
            continue;
        }
        DcmDataset* dataset = file.getDataset();
        OFString studyUid;
        dataset->findAndGetOFString(DCM_StudyInstanceUID, studyUid);
        const QString study = QString::fromLatin1(studyUid.c_str()).trimmed();
        if (study.isEmpty() || (!record.studyUid.isEmpty() && study != record.studyUid)) {
            // The whole request is refused before anything is stored: its
            // instances were sent for another study than the path names.
            warn(QStringLiteral("instance of study ") + study + QStringLiteral(" does not belong to the study ")
                 + record.studyUid);
            record.statusCode = 400;
            context->setContextData(record);
            return CommandResult::Failed;
        }
        message.dicomObject.reset(DicomObject::createFromDicomValues(
            DcmDatasetParser::parseImageKeys(dataset),
            Series::createFromDicomValues(DcmDatasetParser::parseSeriesKeys(dataset),
                                          Study::createFromDicomTags(DcmDatasetParser::parseStudyKeys(dataset)))));
        readable.append(message);
    }
    return keepRemaining(context, record, readable,
                         QStringLiteral("ProcessSinglepartMessageCommand: can't store any instance"));
}
