#include "hl7/service/Hl7Hooks.h"

#include "core/SqlConnection.h"

namespace hl7 {

void createMppsEvent(unsigned long long idMwl, QString const& status, QString const& performedStationTitle,
                     QSharedPointer<SqlConnection> connection)
{
}

void createEventPartialComplete(QString const& studyUid, EventSource source, QSharedPointer<SqlConnection> connection)
{
}

void updateDeferredEvent(QString const& studyUid, QSharedPointer<SqlConnection> connection)
{
}

} // namespace hl7
