/*
 * Answers a C-GET by sending the selected instances back as C-STOREs on the requester's own
 * association. An initialize overload loads the instances first; then each sendNextImage call
 * sends the next one. It returns 0 when that instance is sent, 2 when it fails, and 1 when nothing
 * is left. The store request is reused across instances, and message IDs and the failed and
 * remaining counters carry over from call to call.
 */
#include "dicom/retrieve/CGetHandler.h"

#include "core/Log.h"
#include "database/archive/DicomObject.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/OutgoingFailure.h"
#include "dicom/retrieve/DecodeBudget.h"
#include "dicom/retrieve/InstancesAhead.h"
#include "dicom/retrieve/SubOperation.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/cond.h>

CGetHandler::CGetHandler(T_ASC_Association* association, unsigned char presentationContextId,
                         const AETitle* requester)
    : m_association(association)
    , m_presentationContextId(presentationContextId)
    , m_destination{MoveContexts::acceptedContexts(association, true),
                    requester ? requester->preferredTransferSyntax.trimmed().toLatin1() : QByteArray(),
                    requester ? requester->aeTitle : QString()}
    , m_storeRequest()
    , m_storeResponse()
{
    // These two fields hold for every instance; sendImage fills the UIDs and the message ID each
    // time.
    m_storeRequest.Priority = DIMSE_PRIORITY_LOW;
    m_storeRequest.DataSetType = DIMSE_DATASET_PRESENT;
}

CGetHandler::~CGetHandler()
{
    releaseRecords();
}

namespace {

// Refused: out of resources, unable to perform sub-operations.
constexpr unsigned short statusNoStorageContext = 0xA702;

} // namespace

bool CGetHandler::initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier)
{
    // Starting at -1 makes the first sendNextImage increment land on index 0.
    m_currentIndex = -1;
    m_initialized = loadImages(level, uids, identifier);
    // Without a context accepted in the SCP role no instance can come back
    // on the requester's association.
    if (m_initialized && m_destination.accepted.empty()) {
        Log::warning(QStringLiteral(" C_GET: the requester offered no storage context to receive the instances"),
                     LogRanks::dicomCore);
        m_refusalStatus = statusNoStorageContext;
        m_initialized = false;
        // Every instance still remaining counts as failed, so the counters stay consistent for the
        // final response.
        m_failed += m_remaining;
        m_remaining = 0;
    }
    return m_initialized;
}

bool CGetHandler::initialize(QueryRetrieveLevels level, int id)
{
    m_currentIndex = -1;
    // This overload does not check for storage contexts.
    m_initialized = loadImages(level, id);
    return m_initialized;
}

int CGetHandler::sendNextImage()
{
    ++m_currentIndex;
    // The index advances before the initialized check, so an uninitialized handler returns 2 once
    // per instance and then 1 after the last.
    if (m_currentIndex >= instanceCount())
        return 1;
    if (!m_initialized) {
        Log::error(QStringLiteral(" C_GET DIMSE_storeUser failed. CGetHandler is not initialized"), LogRanks::dicomCore);
        return 2;
    }
    const DicomObject* object = instanceAt(m_currentIndex);
    const OFCondition condition = sendImage(*object, filePathAt(m_currentIndex));
    if (condition.bad())
        return logErrorAndReturn(condition);
    countStoreStatus(m_storeResponse.DimseStatus);
    if (m_storeResponse.DimseStatus != STATUS_Success)
        Log::warning(QStringLiteral(" C_GET: the requester answered the C-STORE of %1 with status 0x%2")
                         .arg(object->getSopInstanceUid())
                         .arg(m_storeResponse.DimseStatus, 4, 16, QLatin1Char('0')),
                     LogRanks::dicomCore);
    return 0;
}

OFCondition CGetHandler::sendImage(const DicomObject& object, const QString& path)
{
    // The UIDs are cut to 64 bytes and copied bounded by the field size, so an oversized UID is
    // truncated rather than overflowing.
    OFStandard::strlcpy(m_storeRequest.AffectedSOPInstanceUID, object.getSopInstanceUid().toUtf8().left(64).constData(),
                        sizeof(m_storeRequest.AffectedSOPInstanceUID));
    OFStandard::strlcpy(m_storeRequest.AffectedSOPClassUID, object.getSopClassUid().toUtf8().left(64).constData(),
                        sizeof(m_storeRequest.AffectedSOPClassUID));

    // One instance at a time, read and decoded within the process's budget:
    // a retrieve waits for its turn rather than decode past it.
    const DecodeBudget::Grant grant = DecodeBudget::process().take(
        InstancesAhead::bytesInMemory({path, QByteArray(), object.getTransferSyntaxUid().toLatin1()}),
        [] { return !AssociationUser::stopping(); });
    // Without a grant, the stopping server is reported as a closed network.
    if (!grant.held())
        return makeOFCondition(OFM_dcmnet, DULC_NETWORKCLOSED, OF_error, "The server stops");
    DcmFileFormat fileFormat;
    OFCondition condition = SubOperation::readFile(path, fileFormat, QStringLiteral("(unable open file for reading)"));
    if (condition.bad())
        return condition;
    // A message ID is consumed only after the file has been read; the cast wraps it back to 0
    // after 65535.
    m_storeRequest.MessageID = static_cast<DIC_US>(m_nextMessageId++);
    DcmDataset* dataset = fileFormat.getDataset();

    // The instance goes on a storage context that the requester accepted
    // for its SOP class in the SCP role; the context the C-GET came on is
    // the query/retrieve one and carries no C-STORE.
    unsigned char contextId = 0;
    condition = SubOperation::chooseContext(m_destination, dataset, m_storeRequest.AffectedSOPClassUID, contextId);
    if (condition.bad())
        return condition;

    // Resetting the response keeps a failed send from leaving the previous instance's status
    // behind.
    m_storeResponse = T_DIMSE_C_StoreRSP();
    DcmDataset* statusDetail = nullptr;
    condition = DIMSE_storeUser(m_association, contextId, &m_storeRequest, nullptr, dataset, nullptr, nullptr,
                                DIMSE_BLOCKING, 0, &m_storeResponse, &statusDetail);
    // Any status detail from the requester is discarded.
    delete statusDetail;
    return condition;
}

int CGetHandler::logErrorAndReturn(const OFCondition& condition)
{
    // The failed instance moves from remaining to failed. If the association is lost with 5
    // remaining, 4 remain after this step and all 4 are added to failed.
    ++m_failed;
    --m_remaining;
    Log::error(QStringLiteral(" C_GET DIMSE_storeUser failed. Text: ") + QString::fromLocal8Bit(condition.text()),
               LogRanks::dicomCore);
    if (OutgoingFailure::lostAssociation(condition)) {
        // The requester is gone (or the server stops): the rest can only fail.
        m_failed += m_remaining;
        m_remaining = 0;
        // Putting the index at the end makes later calls return 1 at once.
        m_currentIndex = instanceCount();
        return 1;
    }
    return 2;
}
