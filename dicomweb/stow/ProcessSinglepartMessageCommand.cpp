#include "dicomweb/stow/ProcessSinglepartMessageCommand.h"

#include "core/Log.h"
#include "core/pipeline/PipelineContext.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"
#include "dicom/dataset/DcmDatasetParser.h"
#include "dicom/net/DicomTransferSyntaxCache.h"
#include "dicomweb/ContentTypes.h"
#include "dicomweb/PathUid.h"
#include "dicomweb/RequestProcessor.h"
#include "dicomweb/stow/StoreWadoFileContextData.h"
#include "dicomweb/stow/StowParts.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <QFile>

namespace {

constexpr unsigned short cannotUnderstand = 0xC000;
// The data set does not fit what the request says of it: another study
// than the path names.
constexpr unsigned short doesNotMatch = 0xA900;
constexpr unsigned short syntaxNotSupported = 0xC122;

// The failure reason of a part whose media type this server does not store
// (DICOM, or an octet stream of DICOM, in a syntax it knows); 0 when fine.
unsigned short mediaTypeFailure(const QString& contentType)
{
    const QVector<Wado::PayloadType> types = RequestProcessor::parseTypeString(contentType);
    if (types.size() != 1)
        return cannotUnderstand;
    const QString type = types.first().text();
    if (type.compare(Wado::ContentType::ApplicationDicom, Qt::CaseInsensitive) != 0
        && type.compare(Wado::ContentType::ApplicationOctetStream, Qt::CaseInsensitive) != 0)
        return cannotUnderstand;
    const QString syntax = types.first().parameters.value(QStringLiteral("transfer-syntax"));
    if (!syntax.isEmpty() && syntax != QLatin1String("*")
        && !DicomTransferSyntaxCache::getInstance()->getAvailableSyntaxes().contains(syntax))
        return syntaxNotSupported;
    return 0;
}

QString uidOf(DcmDataset* dataset, const DcmTagKey& tag)
{
    OFString value;
    dataset->findAndGetOFString(tag, value);
    return QString::fromLatin1(value.c_str()).trimmed();
}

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
        const unsigned short typeFailure =
            mediaTypeFailure(message.part.headers.getHeaderValue(Http::Headers::ContentType));
        if (typeFailure != 0) {
            warn(QStringLiteral("part of type ") + message.part.headers.getHeaderValue(Http::Headers::ContentType)
                 + QStringLiteral(" is not stored"));
            addFailedSop(record, message.dicomObject, typeFailure);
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
        // Each instance is judged alone: one with UIDs that are not UIDs, or
        // of another study than the path names, fails and the others go on.
        const QString study = uidOf(dataset, DCM_StudyInstanceUID);
        const QString sop = uidOf(dataset, DCM_SOPInstanceUID);
        // Built before the checks: a failure names the SOP class and
        // instance the part carries, whatever is wrong with them.
        message.dicomObject.reset(DicomObject::createFromDicomValues(
            DcmDatasetParser::parseImageKeys(dataset),
            Series::createFromDicomValues(DcmDatasetParser::parseSeriesKeys(dataset),
                                          Study::createFromDicomTags(DcmDatasetParser::parseStudyKeys(dataset)))));
        if (!isUid(study) || !isUid(uidOf(dataset, DCM_SeriesInstanceUID)) || !isUid(sop)) {
            warn(QStringLiteral("instance ") + sop + QStringLiteral(" of study ") + study
                 + QStringLiteral(" has a missing or invalid UID"));
            addFailedSop(record, message.dicomObject, cannotUnderstand);
            record.statusCode = 202;
            continue;
        }
        if (!record.studyUid.isEmpty() && study != record.studyUid) {
            warn(QStringLiteral("instance of study ") + study + QStringLiteral(" does not belong to the study ")
                 + record.studyUid);
            addFailedSop(record, message.dicomObject, doesNotMatch);
            record.statusCode = 202;
            continue;
        }
        readable.append(message);
    }
    return keepRemaining(context, record, readable,
                         QStringLiteral("ProcessSinglepartMessageCommand: can't store any instance"));
}
