/*
 * Sends the instances a C-MOVE selects to its destination by C-STORE, over one association that
 * the handler opens itself, with at most one request outstanding. initialize() loads the
 * instances, proposes contexts for their classes and syntaxes, builds the association and starts
 * InstancesAhead, which runs prepareInstance for each file on worker threads. Each sendNextImage()
 * call then either goes on waiting for the answer to the C-STORE in flight or takes the next
 * prepared instance and sends it. It returns 0 while the move goes on, 2 after an instance that
 * failed without a send, and 1 when the move has ended. abandon() is the common exit for errors,
 * stops and time-outs, and settles m_remaining and m_failed before it aborts.
 */
#include "dicom/retrieve/CMoveHandler.h"

#include "core/Log.h"
#include "dicom/net/CorkedSocket.h"
#include "dicom/net/OutgoingFailure.h"
#include "database/archive/DicomObject.h"
#include "dicom/retrieve/MoveContexts.h"
#include "dicom/retrieve/RetrieveWait.h"
#include "dicom/retrieve/SubOperation.h"

#include <QDateTime>
#include <QFile>

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmdata/dcrlerp.h>
#include <dcmtk/dcmjpeg/djrplol.h>
#include <dcmtk/dcmjpeg/djrploss.h>
#include <dcmtk/dcmjpls/djrparam.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/diutil.h>

#include <sys/time.h>

#include <algorithm>
#include <memory>

namespace {

// True when the meta header names an encapsulated transfer syntax, that is, pixel data kept
// compressed in fragments.
bool storedCompressed(DcmFileFormat& file)
{
    OFString syntax;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    return DcmXfer(syntax.c_str()).isEncapsulated();
}

// On a worker thread: the file in the syntax it goes in, the whole of it in
// memory unless it is too large to be read ahead.
void prepareInstance(const SubOperation::Destination& destination, InstancesAhead::Instance& instance)
{
    // A missing file fails only this instance: the condition travels with it to sendNextImage,
    // which counts it as failed without sending anything.
    const QString& path = instance.path;
    if (path.isEmpty() || !QFile::exists(path)) {
        instance.condition = SubOperation::failure(QStringLiteral("File '%1' is not exist").arg(path));
        return;
    }
    instance.condition =
        SubOperation::readFile(path, instance.file, QStringLiteral("Unable open file %1 for reading").arg(path));
    // A compressed file is decoded whole for most destinations anyway; only
    // an uncompressed one too large to be read ahead goes from its file.
    if (instance.condition.good() && (instance.inMemory || storedCompressed(instance.file)))
        instance.condition = instance.file.loadAllDataIntoMemory();
    // Picks, among the contexts the destination accepted, the one this instance goes on and
    // records its id; a failure here also fails only this instance.
    if (instance.condition.good())
        instance.condition = SubOperation::chooseContext(destination, instance.file.getDataset(), instance.sopClassUid.constData(),
                                           instance.presentationContextId);
}

} // namespace

CMoveHandler::CMoveHandler(const AETitle* destination, const AETitle* source, int moveOriginatorMessageId)
    : m_association(EXS_LittleEndianExplicit)
    , m_storeRequest()
    , m_storeResponse()
    , m_moveOriginatorMessageId(moveOriginatorMessageId)
    , m_source(source ? *source : AETitle())
    , m_destination(destination ? *destination : AETitle())
{
    // These request fields are the same for every instance of the move; sendImage fills in the
    // rest for each instance.
    m_storeRequest.Priority = DIMSE_PRIORITY_LOW;
    m_storeRequest.DataSetType = DIMSE_DATASET_PRESENT;
}

CMoveHandler::~CMoveHandler()
{
    releaseRecords();
    // A C-STORE still in flight (a cancel or a lost requester) leaves an
    // association that a release would wait on.
    if (m_awaiting)
        m_association.abort();
    else
        m_association.destroy();
}

bool CMoveHandler::initialize(QueryRetrieveLevels level, const QStringList& uids, DcmDataset* identifier)
{
    if (m_destination.aeTitle.isEmpty())
        return false;
    // sendNextImage increments before use, so starting at -1 makes the first instance index 0.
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

// The handler counts as initialised only when the load and the association build both succeed. A
// failed build still returns false, but with every loaded instance already counted as failed, so
// the callback's failure response carries those counts.
bool CMoveHandler::finishInitialization(bool loaded, bool byUids, qint64 startedAt)
{
    if (loaded) {
        Log::trace(QStringLiteral(" Count of images for C-MOVE: %1, images from regional pacs: %2")
                       .arg(m_localImages.size())
                       .arg(m_regionalImages.size()),
                   LogRanks::dicomCore);
        // The class and stored syntax of each instance decide which contexts are proposed.
        std::vector<MoveContexts::Instance> instances;
        for (int i = 0; i < instanceCount(); ++i) {
            const DicomObject* object = instanceAt(i);
            instances.push_back({object->getSopClassUid().toLatin1(), object->getTransferSyntaxUid().toLatin1()});
        }
        m_association.setProposedContexts(
            MoveContexts::propose(instances, m_destination.preferredTransferSyntax.trimmed().toLatin1()));
        // One association serves the whole move: one that cannot be opened is
        // the move's failure, and the requester hears of every instance left.
        const OFCondition condition = m_association.build(&m_destination, nullptr);
        if (condition.bad()) {
            Log::warning(QStringLiteral(" C-Move: cannot build association. Error: ")
                             + QString::fromLocal8Bit(condition.text()),
                         LogRanks::dicomCore);
            m_failed += m_remaining;
            m_remaining = 0;
        } else {
            // A destination that stops reading must not hold a send either.
            const timeval limit{retrieveWaitSeconds(), 0};
            ::setsockopt(m_association.socket(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
            // UIDs are cut to 64 bytes, the DICOM maximum, the same cut that sendImage applies to
            // the instance UID.
            std::vector<InstancesAhead::Source> sources;
            for (int i = 0; i < instanceCount(); ++i)
                sources.push_back({filePathAt(i), instanceAt(i)->getSopClassUid().toLocal8Bit().left(64),
                                   instanceAt(i)->getTransferSyntaxUid().toLatin1()});
            // The accepted contexts are read once, after the build. The lambda captures this copy
            // by value, so the workers never touch the handler or its association.
            const SubOperation::Destination destination{MoveContexts::acceptedContexts(m_association.getAssociation()),
                                          m_destination.preferredTransferSyntax.trimmed().toLatin1(),
                                          m_destination.aeTitle};
            // The k-th takeNext() pairs with index k of instanceAt(), so every increment of
            // m_currentIndex after initialisation must be matched by exactly one take.
            m_ahead = std::make_unique<InstancesAhead>(
                std::move(sources),
                [destination](InstancesAhead::Instance& instance) { prepareInstance(destination, instance); });
            m_initialized = true;
        }
    } else {
        Log::write(byUids ? Log::ERROR : Log::WARN, QStringLiteral(" C-Move: cannot load images"), LogRanks::dicomCore);
    }
    // The time is logged whether or not initialisation succeeded.
    Log::trace(QStringLiteral(" C-Move: handler initialization time: %1 msec")
                   .arg(QDateTime::currentMSecsSinceEpoch() - startedAt),
               LogRanks::dicomCore);
    return m_initialized;
}

int CMoveHandler::sendNextImage()
{
    // A stop with nothing in flight and nothing left falls through to the normal end below.
    if (AssociationUser::stopping() && (m_awaiting || m_remaining > 0))
        return abandon(QStringLiteral("the server stops"));
    // While a C-STORE is out, no new instance is taken; this call only waits up to
    // heartbeatSeconds for its answer.
    if (m_awaiting)
        return awaitResponse();

    Log::trace(QStringLiteral(" Count of remaining images for C-MOVE: ") + QString::number(m_remaining),
               LogRanks::dicomCore);
    // Returning 1 ends the callback's loop, which then sends the final status with the counts.
    if (m_remaining < 1) {
        Log::trace(QStringLiteral(" C-MOVE completed. Current status: EndOfStream"), LogRanks::dicomCore);
        m_association.destroy();
        return 1;
    }
    ++m_currentIndex;
    // Without initialisation, each call uses up one instance as failed and returns 2. For example,
    // with 3 remaining, three calls return 2 and the fourth returns 1 with 3 failed.
    if (!m_initialized) {
        Log::debug(QStringLiteral(" C-MOVE handler is not initialized. Current status: ERROR"), LogRanks::dicomCore);
        --m_remaining;
        ++m_failed;
        return 2;
    }

    const QString progress =
        QStringLiteral(" Sending image %1 from %2 via C-MOVE").arg(m_currentIndex + 1).arg(instanceCount());
    Log::trace(progress, LogRanks::dicomCore);
    const std::unique_ptr<InstancesAhead::Instance> instance = m_ahead->takeNext();
    // A null instance or a preparation failure from the worker skips the send and counts as one
    // failure, the same as a failed send.
    const OFCondition condition = !instance ? SubOperation::failure(QStringLiteral("no instance left to send"))
                                  : instance->condition.bad() ? instance->condition
                                                              : sendImage(instanceAt(m_currentIndex), *instance);
    // The answer is awaited at once, so a quick destination is counted within this same call.
    if (condition.good()) {
        m_awaiting = true;
        m_awaitingSince.start();
        return awaitResponse();
    }

    ++m_failed;
    --m_remaining;
    // Once the association is lost, every remaining instance fails. With 5 left, this one is
    // counted here and abandon adds the other 4, leaving m_remaining at 0.
    if (OutgoingFailure::lostAssociation(condition)) {
        Log::error(progress + QStringLiteral(" failed. The SCU has been dropped association. Abort operation"),
                   LogRanks::dicomCore);
        return abandon(QString::fromLocal8Bit(condition.text()));
    }
    Log::trace(progress + QStringLiteral(" failed. Current status: ERROR"), LogRanks::dicomCore);
    Log::warning(QStringLiteral(" C-Move: sending image to ") + m_destination.aeTitle + QStringLiteral(" failed. Text: ")
                     + QString::fromLocal8Bit(condition.text()),
                 LogRanks::dicomCore);
    // Returning 2 makes the callback try the next instance straight away, without a pending
    // response in between.
    return 2;
}

int CMoveHandler::awaitResponse()
{
    const qint64 limitMs = qint64(retrieveWaitSeconds()) * 1000;
    const qint64 leftMs = limitMs - m_awaitingSince.elapsed();
    // Checks whether the deadline has already passed before starting another receive.
    if (leftMs <= 0)
        return abandon(QStringLiteral("no answer to the C-STORE of %1 within %2 s")
                           .arg(QString::fromLatin1(m_storeRequest.AffectedSOPInstanceUID))
                           .arg(retrieveWaitSeconds()));
    // Waits at most heartbeatSeconds, rounded up to whole seconds of the time left. With a 60 s
    // limit and 59.5 s gone, leftMs is 500 and the wait is (500+999)/1000 = 1 s; with 10 s gone it
    // is min(2, 50) = 2 s.
    const int waitSeconds = static_cast<int>(std::min<qint64>(heartbeatSeconds, (leftMs + 999) / 1000));

    T_ASC_PresentationContextID contextId = 0;
    T_DIMSE_Message response = {};
    DcmDataset* statusDetail = nullptr;
    // In non-blocking mode, DIMSE_receiveCommand returns DIMSE_NODATAAVAILABLE when nothing
    // arrives within waitSeconds.
    const OFCondition condition = DIMSE_receiveCommand(m_association.getAssociation(), DIMSE_NONBLOCKING,
                                                       waitSeconds, &contextId, &response, &statusDetail);
    // The caller owns the status detail dataset, and nothing here reads it.
    delete statusDetail;
    if (condition == DIMSE_NODATAAVAILABLE) {
        if (AssociationUser::stopping())
            return abandon(QStringLiteral("the server stops"));
        // Checks again after the wait, so a deadline that passed during it ends the move now
        // rather than after one more pending response.
        if (m_awaitingSince.elapsed() >= limitMs)
            return abandon(QStringLiteral("no answer to the C-STORE of %1 within %2 s")
                               .arg(QString::fromLatin1(m_storeRequest.AffectedSOPInstanceUID))
                               .arg(retrieveWaitSeconds()));
        // Still waiting: the requester gets a pending response with the
        // counts as they stand.
        return 0;
    }
    if (condition.bad())
        return abandon(AssociationUser::stopping() ? QStringLiteral("the server stops")
                                                   : QString::fromLocal8Bit(condition.text()));
    // Only a C-STORE-RSP to this request's MessageID settles the instance; any other message
    // leaves the exchange in an unknown state.
    if (response.CommandField != DIMSE_C_STORE_RSP
        || response.msg.CStoreRSP.MessageIDBeingRespondedTo != m_storeRequest.MessageID)
        return abandon(QStringLiteral("the destination answered the C-STORE with another message"));

    // m_awaiting is cleared before the counting, so a later abandon cannot count this instance a
    // second time.
    m_awaiting = false;
    m_storeResponse = response.msg.CStoreRSP;
    countStoreStatus(m_storeResponse.DimseStatus);
    // Other statuses are logged as four lowercase hex digits, for example b000.
    if (m_storeResponse.DimseStatus == STATUS_Success) {
        Log::trace(QStringLiteral(" Sending image %1 from %2 via C-MOVE success. Current status: PENDING")
                       .arg(m_currentIndex + 1)
                       .arg(instanceCount()),
                   LogRanks::dicomCore);
    } else {
        Log::warning(QStringLiteral(" C-Move: %1 answered the C-STORE of %2 with status 0x%3")
                         .arg(m_destination.aeTitle, QString::fromLatin1(m_storeRequest.AffectedSOPInstanceUID))
                         .arg(m_storeResponse.DimseStatus, 4, 16, QLatin1Char('0')),
                     LogRanks::dicomCore);
    }
    // 0 makes the callback send a pending response with the updated counts.
    return 0;
}

void CMoveHandler::cancel()
{
    // The flag is set before the waits, so a wait that gives up takes abandon's cancelled branch,
    // and the unsent instances stay remaining for the cancel response.
    m_cancelled = true;
    // Each wait ends within a few seconds: answered, given up or stopped.
    while (m_awaiting)
        awaitResponse();
}

// Counts the C-STORE in flight as one failure. For example, with 7 remaining and one in flight, a
// cancel leaves 1 more failed and 6 remaining, while any other end leaves 7 more failed and 0
// remaining.
int CMoveHandler::abandon(const QString& why)
{
    if (m_awaiting) {
        m_awaiting = false;
        ++m_failed;
        --m_remaining;
    }
    if (m_cancelled) {
        Log::warning(QStringLiteral(" C-Move to %1 is cancelled; the C-STORE in flight failed: %2")
                         .arg(m_destination.aeTitle, why),
                     LogRanks::dicomCore);
        m_association.abort();
        return 1;
    }
    Log::warning(QStringLiteral(" C-Move to %1 ends: %2; %3 instances not sent count as failed")
                     .arg(m_destination.aeTitle, why)
                     .arg(m_remaining),
                 LogRanks::dicomCore);
    // Nothing more is tried: the final response must not leave them pending.
    m_failed += m_remaining;
    m_remaining = 0;
    m_association.abort();
    return 1;
}

OFCondition CMoveHandler::sendImage(DicomObject* object, InstancesAhead::Instance& instance)
{
    // strlcpy truncates to the buffer and always terminates it.
    OFStandard::strlcpy(m_storeRequest.AffectedSOPInstanceUID,
                        object->getSopInstanceUid().toLocal8Bit().left(64).constData(),
                        sizeof(m_storeRequest.AffectedSOPInstanceUID));
    OFStandard::strlcpy(m_storeRequest.AffectedSOPClassUID, instance.sopClassUid.constData(),
                        sizeof(m_storeRequest.AffectedSOPClassUID));
    // The ID starts at 0 and wraps at 65536 through the DIC_US cast; awaitResponse matches the
    // answer against it.
    m_storeRequest.MessageID = static_cast<DIC_US>(m_nextMessageId++);
    // m_source is fixed for the move, so opts is the same for every instance.
    if (!m_source.aeTitle.isEmpty()) {
        OFStandard::strlcpy(m_storeRequest.MoveOriginatorApplicationEntityTitle,
                            m_source.aeTitle.toLocal8Bit().left(16).constData(),
                            sizeof(m_storeRequest.MoveOriginatorApplicationEntityTitle));
        // Gives the destination the requester's C-MOVE message ID, so that it can tie this store
        // to that move.
        m_storeRequest.MoveOriginatorID = static_cast<DIC_US>(m_moveOriginatorMessageId);
        m_storeRequest.opts = O_STORE_MOVEORIGINATORAETITLE | O_STORE_MOVEORIGINATORID;
    }

    T_DIMSE_Message request = {};
    request.CommandField = DIMSE_C_STORE_RQ;
    request.msg.CStoreRQ = m_storeRequest;
    const Dicom::CorkedSocket corked(m_association.socket());
    // Sends the command and the dataset on the chosen context without waiting for an answer, which
    // awaitResponse collects later.
    return DIMSE_sendMessageUsingMemoryData(m_association.getAssociation(), instance.presentationContextId, &request,
                                            nullptr, instance.file.getDataset(), nullptr, nullptr);
}
