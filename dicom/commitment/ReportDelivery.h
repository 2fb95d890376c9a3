#pragma once

#include "core/AETitle.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <QString>

#include <memory>

// Delivers storage commitment reports off the requester's association: each
// report goes out on a thread of its own, and a requester that cannot be
// reached (port closed, listener silent) or answers with a transient failure
// status is tried again until the configured storage commitment interval has
// passed since the request; a refusal that cannot change ends the attempts.
// Every failed attempt and the outcome are logged.
namespace ReportDelivery {

struct Report
{
    AETitle requester;
    QString transactionUid;
    // The N-ACTION's Requested SOP Class and Instance UID.
    QString sopClass;
    QString sopInstance;
    unsigned short eventTypeId = 0;
    std::shared_ptr<DcmDataset> dataSet;
    // The N-ACTION's association, named in the log lines.
    int connectionNumber = -1;
};

// Takes the report over and returns at once. The report is kept in the
// database until it is delivered or given up.
void deliver(Report report);

// Sends the reports an earlier run (or a process that stopped) left
// undelivered: each gets at least one attempt, and further ones until its
// original deadline. Called once the store services run.
void resume();

// Ends the waits between attempts and gives the running attempts a few
// seconds to finish; reports not delivered by then stay in the database for
// the next start (logged). Called once when the application quits.
void stop();

} // namespace ReportDelivery
