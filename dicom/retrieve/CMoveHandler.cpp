#include "dicom/retrieve/CMoveHandler.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/codec/DJ2KRepresenatationParameter.h"
#include "dicom/retrieve/SubOperation.h"
#include "dicom/retrieve/RetrieveWait.h"

#include <QDateTime>
#include <QFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>

#include <memory>

OFCondition changeRepresentation(E_TransferSyntax target, DcmDataset* dataset)
{
    std::unique_ptr<DcmRepresentationParameter> parameter;
    switch (target) {
    case EXS_LittleEndianImplicit:
    case EXS_LittleEndianExplicit:
    case EXS_BigEndianExplicit:
    case EXS_DeflatedLittleEndianExplicit:
        break;
    case EXS_JPEGProcess1:
    case EXS_JPEGProcess10_12:
        parameter = std::make_unique<DJ_RPLossy>(90);
        break;
    case EXS_JPEGProcess14:
    case EXS_JPEGProcess14SV1:
        parameter = std::make_unique<DJ_RPLossless>(6, 0);
        break;
    case EXS_RLELossless:
        parameter = std::make_unique<DcmRLERepresentationParameter>();
        break;
    case EXS_JPEGLSLossless:
        parameter = std::make_unique<DJLSRepresentationParameter>(2, OFTrue);
        break;
    case EXS_JPEGLSLossy:
        parameter = std::make_unique<DJLSRepresentationParameter>(2, OFFalse);
        break;
    case EXS_JPEG2000LosslessOnly:
        parameter = std::make_unique<DJ2KRepresenatationParameter>(0, true);
        break;
    case EXS_JPEG2000:
        parameter = std::make_unique<DJ2KRepresenatationParameter>(0, false);
        break;
    default:
        return EC_IllegalParameter;
    }
    return dataset->chooseRepresentation(target, parameter.get());
}

CMoveHandler::CMoveHandler(const AETitle* destination, const AETitle* source, int moveOriginatorMessageId)
    : m_association(EXS_LittleEndianExplicit)
    , m_storeRequest()
    , m_storeResponse()
    , m_moveOriginatorMessageId(moveOriginatorMessageId)
    , m_source(source ? *source : AETitle())
    , m_destination(destination ? *destination : AETitle())
{
    m_storeRequest.Priority = DIMSE_PRIORITY_LOW;
    m_storeRequest.DataSetType = DIMSE_DATASET_PRESENT;
}

CMoveHandler::~CMoveHandler()
{
    releaseRecords();
    m_association.destroy();
}

bool CMoveHandler::initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier)
{
    if (m_destination.aeTitle.isEmpty())
        return false;
    m_currentIndex = -1;
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    return finishInitialization(loadImages(level, uids, identifier), true, startedAt);
}

bool CMoveHandler::initialize(QueryRetrieveLevels level, int id)
{
    if (m_destination.aeTitle.isEmpty())
        return false;
    m_currentIndex = -1;
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    return finishInitialization(loadImages(level, id), false, startedAt);
}

bool CMoveHandler::finishInitialization(bool loaded, bool byUids, qint64 startedAt)
{
    if (loaded) {
        Log::trace(QStringLiteral(" Count of images for C-MOVE: %1, images from regional pacs: %2")
                       .arg(m_localImages.size())
                       .arg(m_regionalImages.size()),
                   LogRanks::dicomCore);
        const OFCondition condition = m_association.build(&m_destination, UID_LittleEndianExplicitTransferSyntax);
        if (condition.bad())
            Log::warning(QStringLiteral(" C-Move: cannot build association. Error: ")
                             + QString::fromLocal8Bit(condition.text()),
                         LogRanks::dicomCore);
        else
            m_initialized = true;
    } else {
        Log::write(byUids ? Log::ERROR : Log::WARN, QStringLiteral(" C-Move: cannot load images"), LogRanks::dicomCore);
    }
    Log::trace(QStringLiteral(" C-Move: handler initialization time: %1 msec")
                   .arg(QDateTime::currentMSecsSinceEpoch() - startedAt),
               LogRanks::dicomCore);
    return m_initialized;
}

int CMoveHandler::sendNextImage()
{
    Log::trace(QStringLiteral(" Count of remaining images for C-MOVE: ") + QString::number(m_remaining),
               LogRanks::dicomCore);
    if (m_remaining < 1) {
        Log::trace(QStringLiteral(" C-MOVE completed. Current status: EndOfStream"), LogRanks::dicomCore);
        m_association.destroy();
        return 1;
    }
    ++m_currentIndex;
    if (!m_initialized) {
        Log::debug(QStringLiteral(" C-MOVE handler is not initialized. Current status: ERROR"), LogRanks::dicomCore);
        --m_remaining;
        ++m_failed;
        return 2;
    }

    const QString progress =
        QStringLiteral(" Sending image %1 from %2 via C-MOVE").arg(m_currentIndex + 1).arg(instanceCount());
    Log::trace(progress, LogRanks::dicomCore);
    DicomObject* object = instanceAt(m_currentIndex);
    const OFCondition condition = sendImage(object, filePathAt(m_currentIndex));
    if (condition.good()) {
        countStoreStatus(m_storeResponse.DimseStatus);
        if (m_storeResponse.DimseStatus == STATUS_Success) {
            Log::trace(progress + QStringLiteral(" success. Current status: PENDING"), LogRanks::dicomCore);
        } else {
            Log::warning(QStringLiteral(" C-Move: %1 answered the C-STORE of %2 with status 0x%3")
                             .arg(m_destination.aeTitle, object->getSopInstanceUid())
                             .arg(m_storeResponse.DimseStatus, 4, 16, QLatin1Char('0')),
                         LogRanks::dicomCore);
        }
        return 0;
    }

    ++m_failed;
    --m_remaining;
    if (condition == DIMSE_SENDFAILED || condition == DUL_PEERABORTEDASSOCIATION) {
        Log::error(progress + QStringLiteral(" failed. The SCU has been dropped association. Abort operation"),
                   LogRanks::dicomCore);
        // Nothing more is tried: the instances not sent have failed too, and
        // the final response must not leave them pending.
        m_failed += m_remaining;
        m_remaining = 0;
        m_association.destroy();
        return 1;
    }
    Log::trace(progress + QStringLiteral(" failed. Current status: ERROR"), LogRanks::dicomCore);
    Log::warning(QStringLiteral(" C-Move: sending image to ") + m_destination.aeTitle + QStringLiteral(" failed. Text: ")
                     + QString::fromLocal8Bit(condition.text()),
                 LogRanks::dicomCore);
    return 2;
}

OFCondition CMoveHandler::sendImage(DicomObject* object, const QString& path)
{
    if (path.isEmpty() || !QFile::exists(path))
        return SubOperation::failure(QStringLiteral("File '%1' is not exist").arg(path));
    DcmFileFormat fileFormat;
    OFCondition condition =
        SubOperation::readFile(path, fileFormat, QStringLiteral("Unable open file %1 for reading").arg(path));
    if (condition.bad())
        return condition;
    DcmDataset* dataset = fileFormat.getDataset();

    OFStandard::strlcpy(m_storeRequest.AffectedSOPInstanceUID,
                        object->getSopInstanceUid().toLocal8Bit().left(64).constData(),
                        sizeof(m_storeRequest.AffectedSOPInstanceUID));
    OFStandard::strlcpy(m_storeRequest.AffectedSOPClassUID, object->getSopClassUid().toLocal8Bit().left(64).constData(),
                        sizeof(m_storeRequest.AffectedSOPClassUID));
    m_storeRequest.MessageID = static_cast<DIC_US>(m_nextMessageId++);
    if (!m_source.aeTitle.isEmpty()) {
        OFStandard::strlcpy(m_storeRequest.MoveOriginatorApplicationEntityTitle,
                            m_source.aeTitle.toLocal8Bit().left(16).constData(),
                            sizeof(m_storeRequest.MoveOriginatorApplicationEntityTitle));
        m_storeRequest.MoveOriginatorID = static_cast<DIC_US>(m_moveOriginatorMessageId);
        m_storeRequest.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    }

    if (!m_destination.preferredTransferSyntax.isEmpty()) {
        const E_TransferSyntax preferred = DcmXfer(m_destination.preferredTransferSyntax.toLatin1().constData()).getXfer();
        const OFCondition converted = changeRepresentation(preferred, dataset);
        if (converted.bad())
            Log::warning(QStringLiteral(" C-Move: cannot change representation to the preferred Transfer Syntax.")
                             + QStringLiteral(" Try store this in current Transfer Syntax. Error: ")
                             + QString::fromLocal8Bit(converted.text()),
                         LogRanks::dicomCore);
    }

    DIC_UI sopClass = {};
    DIC_UI sopInstance = {};
    DU_findSOPClassAndInstanceInDataSet(dataset, sopClass, sizeof(sopClass), sopInstance, sizeof(sopInstance));

    const char* syntax = DcmXfer(dataset->getCurrentXfer()).getXferID();
    if (syntax != m_associationTransferSyntax) {
        if (!rebuildAssociation(syntax)) {
            m_association.destroy();
            return EC_InternalError;
        }
        m_associationTransferSyntax = syntax;
    }

    m_presentationContextId = ASC_findAcceptedPresentationContextID(m_association.getAssociation(), sopClass);
    if (m_presentationContextId == 0)
        return SubOperation::failure(QStringLiteral("%1 accepted no presentation context for %2 in %3")
                                         .arg(m_destination.aeTitle, QString::fromLatin1(sopClass),
                                              QString::fromLatin1(syntax)));

    // Each answer of the destination must come within the upload time-out:
    // a destination that stops answering must not hold the retrieve.
    const int timeoutSeconds = retrieveWaitSeconds();
    m_storeResponse = T_DIMSE_C_StoreRSP();
    DcmDataset* statusDetail = nullptr;
    condition = DIMSE_storeUser(m_association.getAssociation(), m_presentationContextId, &m_storeRequest, nullptr,
                                dataset, nullptr, nullptr, DIMSE_NONBLOCKING, timeoutSeconds, &m_storeResponse,
                                &statusDetail);
    delete statusDetail;
    return condition;
}

bool CMoveHandler::rebuildAssociation(const char* transferSyntaxUid)
{
    Log::trace(QStringLiteral(" C-Move: rebuilding association"), LogRanks::dicomCore);
    m_association.destroy();
    m_initialized = false;
    const OFCondition condition = m_association.build(&m_destination, transferSyntaxUid);
    if (condition.bad()) {
        Log::error(QStringLiteral(" C-Move: cannot rebuild association"), LogRanks::dicomCore);
        return false;
    }
    m_initialized = true;
    return true;
}
