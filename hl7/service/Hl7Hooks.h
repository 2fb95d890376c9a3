#pragma once

#include "hl7/Hl7Types.h"

#include <QSharedPointer>
#include <QString>

class SqlConnection;

// Order status hooks for the DICOM services. They move the status of the
// HL7 order behind a worklist entry or study and record each move in
// HL7_EVENT, from where status messages are built for the ordering system.
// A null connection is allowed.
namespace hl7 {

// A performed procedure step of worklist entry `idMwl` reported `status`.
// Joins the caller's transaction when one is open, without committing it.
void createMppsEvent(unsigned long long idMwl, QString const& status, QString const& performedStationTitle,
                     QSharedPointer<SqlConnection> connection);

// The first object of study `studyUid` was stored. Joins the caller's
// transaction when one is open, without committing it.
void createEventPartialComplete(QString const& studyUid, EventSource source, QSharedPointer<SqlConnection> connection);

// Another object of study `studyUid` was stored: deferred events of the study
// wait again from now.
void updateDeferredEvent(QString const& studyUid, QSharedPointer<SqlConnection> connection);

} // namespace hl7
