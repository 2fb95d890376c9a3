/*
 * Sends one N-EVENT-REPORT on an association of its own. It proposes a single abstract syntax with
 * Explicit VR Little Endian, sends the request, reads one command and checks that it is an
 * N-EVENT-REPORT response. The AssociationUser is a local, so it goes out of scope on every
 * return, the error returns included.
 */
#include "dicom/net/EventReportUser.h"

#include "dicom/net/AssociationUser.h"
#include "dicom/net/NServiceMessages.h"

#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmnet/assoc.h>

#include <QStringList>

#include <cstring>

namespace Dicom {

OFCondition sendEventReport(const AETitle& peer, const EventReport& report, int answerSeconds, DIC_US& answerStatus,
                            QString& failure)
{
    QStringList sopClasses{report.abstractSyntax};
    AssociationUser user(EXS_LittleEndianExplicit);
    user.setAcceptableSopClasses(sopClasses);
    OFCondition condition = user.build(&peer, UID_LittleEndianExplicitTransferSyntax);
    if (condition.bad()) {
        failure = QStringLiteral("cannot build association: ") + QString::fromLatin1(condition.text());
        return condition;
    }
    T_ASC_Association* association = user.getAssociation();
    const QByteArray abstractSyntax = report.abstractSyntax.toLatin1();
    const T_ASC_PresentationContextID context =
        ASC_findAcceptedPresentationContextID(association, abstractSyntax.constData());
    // 0 means the peer accepted no context for this syntax even though the build succeeded, so it
    // is reported as EC_IllegalParameter.
    if (context == 0) {
        failure = QStringLiteral("no presentation context accepted for ") + report.abstractSyntax;
        return EC_IllegalParameter;
    }

    T_DIMSE_Message request;
    // Zeroed so that every field not set below starts out empty.
    std::memset(&request, 0, sizeof(request));
    request.CommandField = DIMSE_N_EVENT_REPORT_RQ;
    T_DIMSE_N_EventReportRQ& event = request.msg.NEventReportRQ;
    // Takes the association's next message ID and advances the counter.
    event.MessageID = association->nextMsgID++;
    copyUid(event.AffectedSOPClassUID, report.affectedSopClass);
    copyUid(event.AffectedSOPInstanceUID, report.affectedSopInstance);
    event.EventTypeID = report.eventTypeId;
    condition = sendMessage(association, context, request, report.information);
    if (condition.bad()) {
        failure = QStringLiteral("cannot send N-EVENT-REPORT: ") + QString::fromLatin1(condition.text());
        return condition;
    }
    T_ASC_PresentationContextID answerContext = 0;
    T_DIMSE_Message answer;
    DcmDataset* statusDetail = nullptr;
    // DIMSE_NONBLOCKING with answerSeconds bounds the wait. statusDetail is allocated by the
    // toolkit and deleted at once, since only the status is used.
    condition = DIMSE_receiveCommand(association, DIMSE_NONBLOCKING, answerSeconds, &answerContext, &answer,
                                     &statusDetail);
    delete statusDetail;
    if (condition.bad()) {
        failure = QStringLiteral("no answer: ") + QString::fromLatin1(condition.text());
        return condition;
    }
    if (answer.CommandField != DIMSE_N_EVENT_REPORT_RSP) {
        failure = QStringLiteral("answered with another command");
        return DIMSE_BADCOMMANDTYPE;
    }
    // A non-success status still returns EC_Normal; the caller judges answerStatus.
    answerStatus = answer.msg.NEventReportRSP.DimseStatus;
    return EC_Normal;
}

} // namespace Dicom
