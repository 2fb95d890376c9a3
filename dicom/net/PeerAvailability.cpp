/*
 * Probes a peer with C-ECHO. It builds an outgoing association to the AE title, sends one echo and
 * tears the association down. It reports the outcome both as a bool and as text for the caller.
 */
#include "dicom/net/PeerAvailability.h"

#include "core/Log.h"
#include "dicom/net/AssociationUser.h"

#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

namespace DicomUtils {

bool checkForClientAvailability(const AETitle* aeTitle, QString& result, int timeoutSeconds)
{
    LOG_TRACE(LogRanks::dicomCore, -1) << " Performing C-ECHO for AE: " << aeTitle->aeTitle
                                       << " IP: " << aeTitle->address << " port: " << aeTitle->port
                                       << (aeTitle->useTlsPort ? " secure" : " not secure");

    AssociationUser user(EXS_LittleEndianImplicit);
    // If building the association fails, the echo is skipped and the build condition is the one
    // reported.
    OFCondition condition = user.build(aeTitle, UID_LittleEndianExplicitTransferSyntax);
    DIC_US status = 0;
    DcmDataset* statusDetail = nullptr;
    if (condition.good()) {
        T_ASC_Association* association = user.getAssociation();
        // Takes the association's next message ID and advances the counter, so each message on it
        // gets its own ID.
        const DIC_US messageId = association->nextMsgID++;
        condition = DIMSE_echoUser(association, messageId, DIMSE_BLOCKING, timeoutSeconds, &status, &statusDetail);
    }
    // Runs whether or not the echo ran, and before any return.
    user.destroy();
    // The status detail is not used; it is freed here, and nullptr when none came back.
    delete statusDetail;

    if (condition.bad()) {
        LOG_ERROR(LogRanks::dicomCore, -1) << " C-ECHO failed: " << condition.text();
        result = QString::fromLatin1(condition.text());
        return false;
    }
    // A completed exchange can still carry a non-success status, which is reported as its number.
    if (status != STATUS_Success) {
        LOG_TRACE(LogRanks::dicomCore, -1) << " C-ECHO returns status: " << status;
        result = QStringLiteral("C-Echo status code is %1").arg(status);
        return false;
    }
    LOG_TRACE(LogRanks::dicomCore, -1) << " C-ECHO successful";
    result = QStringLiteral("Success");
    return true;
}

// Allows three seconds for the exchange and discards the result text.
bool checkForClientAvailability(const AETitle* aeTitle)
{
    QString ignored;
    return checkForClientAvailability(aeTitle, ignored, 3);
}

} // namespace DicomUtils
