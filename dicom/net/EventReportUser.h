#pragma once

#include "core/AETitle.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmnet/dimse.h>

#include <QString>

namespace Dicom {

// One N-EVENT-REPORT that this server sends as requestor.
struct EventReport
{
    // The SOP class of the presentation context that carries it.
    QString abstractSyntax;
    QString affectedSopClass;
    QString affectedSopInstance;
    DIC_US eventTypeId = 0;
    // Event Information; may be null.
    DcmDataset* information = nullptr;
};

// Sends the report on an association of our own to a configured AE
// (Explicit VR Little Endian, the one abstract syntax proposed), reads the
// answer within `answerSeconds` and releases. Good when an answer came;
// `answerStatus` then holds its status. When it is bad, `failure` tells
// which step failed, for the caller's log line.
OFCondition sendEventReport(const AETitle& peer, const EventReport& report, int answerSeconds, DIC_US& answerStatus,
                            QString& failure);

} // namespace Dicom
