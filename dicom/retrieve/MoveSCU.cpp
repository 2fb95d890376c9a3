/*
 * Sends one Study Root C-MOVE to the upstream archive named by the record given at construction
 * and waits for its final response. move() opens an association proposing explicit little endian,
 * names this server's own AE title as the destination and passes no callbacks, then keeps the
 * failed sub-operation count for getNumberOfFailed(). Anything that goes wrong after the
 * association is built ends in an abort rather than a release.
 */
#include "dicom/retrieve/MoveSCU.h"

#include "core/Log.h"
#include "dicom/net/AssociationUser.h"
#include "dicom/net/NetworkSettings.h"
#include "dicom/retrieve/RetrieveWait.h"

#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

MoveSCU::MoveSCU(const AETitle* regionalPacs)
    : m_regionalPacs(regionalPacs)
{
}

OFCondition MoveSCU::move(DcmDataset* identifier)
{
    // A null record gives an empty title, used only in the log lines; the pointer goes to build()
    // unchanged.
    const QString title = m_regionalPacs ? m_regionalPacs->aeTitle : QString();
    Log::debug(QStringLiteral("MoveSCU: Sending request to ") + title, LogRanks::dicomCore);

    AssociationUser association(EXS_LittleEndianExplicit);
    OFCondition condition = association.build(m_regionalPacs, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        Log::warning(QStringLiteral("MoveSCU: Error building association for CMove on ") + title
                         + QStringLiteral(". Error: ") + QString::fromLocal8Bit(condition.text()),
                     LogRanks::dicomCore);
        // Returns before any response exists, so m_failed keeps the count of an earlier call.
        return condition;
    }

    T_DIMSE_C_MoveRQ request = {};
    request.MessageID = association.getAssociation()->nextMsgID;
    OFStandard::strlcpy(request.AffectedSOPClassUID, UID_MOVEStudyRootQueryRetrieveInformationModel,
                        sizeof(request.AffectedSOPClassUID));
    request.Priority = DIMSE_PRIORITY_MEDIUM;
    request.DataSetType = DIMSE_DATASET_PRESENT;
    // An AE title holds at most 16 characters: a longer server title is cut to its first 16 bytes,
    // and strlcpy also bounds it by the field's size.
    OFStandard::strlcpy(request.MoveDestination, Dicom::NetworkSettings::serverAeTitle().toLocal8Bit().left(16).constData(),
                        sizeof(request.MoveDestination));

    T_DIMSE_C_MoveRSP response = {};
    const T_ASC_PresentationContextID contextId =
        ASC_findAcceptedPresentationContextID(association.getAssociation(), request.AffectedSOPClassUID);
    // Zero means the archive accepted no context for Study Root move; the response stays
    // zero-filled, so m_failed becomes 0 below.
    if (contextId == 0) {
        condition = DIMSE_NOVALIDPRESENTATIONCONTEXTID;
    } else {
        DcmDataset* statusDetail = nullptr;
        DcmDataset* responseIdentifiers = nullptr;
        // The upstream archive answers after each instance it has sent us:
        // each answer must come within the wait, so a silent archive does not
        // hold the requester's association for ever.
        condition = DIMSE_moveUser(association.getAssociation(), contextId, &request, identifier, nullptr, nullptr,
                                   DIMSE_NONBLOCKING, retrieveWaitSeconds(), nullptr, nullptr, nullptr, &response,
                                   &statusDetail, &responseIdentifiers);
        // The toolkit allocates both data sets for the caller; they are not read, only freed.
        delete statusDetail;
        delete responseIdentifiers;
    }
    // Set after every exchange, good or bad; a response that never arrived leaves this at 0.
    m_failed = response.NumberOfFailedSubOperations;
    if (condition.bad())
        // A release would wait for an archive that may not answer any more.
        ASC_abortAssociation(association.getAssociation());
    association.destroy();

    if (condition.bad()) {
        Log::warning(QStringLiteral("MoveSCU: C-Move to %1 failed. Completed images: %2; warning images: %3; "
                                    "failed images: %4; remaining images: %5. Error: %6")
                         .arg(title)
                         .arg(response.NumberOfCompletedSubOperations)
                         .arg(response.NumberOfWarningSubOperations)
                         .arg(response.NumberOfFailedSubOperations)
                         .arg(response.NumberOfRemainingSubOperations)
                         .arg(QString::fromLocal8Bit(condition.text())),
                     LogRanks::dicomCore);
    } else {
        Log::debug(QStringLiteral("MoveSCU: Moving images successful"), LogRanks::dicomCore);
    }
    return condition;
}
