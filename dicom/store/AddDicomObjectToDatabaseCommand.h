#pragma once

#include "core/pipeline/Command.h"
#include "dicom/store/StoreDicomFileContextData.h"

#include <QSharedPointer>

class SqlConnection;

// Store pipeline step that records the instance with its study and series in
// one transaction, and announces a new study or series once that transaction
// is committed. Nothing of a failed run stays in the database: the
// transaction is rolled back when its connection is released.
class AddDicomObjectToDatabaseCommand : public Command
{
public:
    CommandResult execute(PipelineContext* context) const override;

private:
    // One filing of the instance's rows, the `number`th; a run that lost to
    // another transaction is filed again, a bounded number of times.
    CommandResult attempt(PipelineContext* context, int number) const;
    CommandResult insertRows(PipelineContext* context, const QSharedPointer<SqlConnection>& connection,
                             int number) const;
    // The archive no longer holds what this thread knew of the instance's
    // series: the file is taken out of the storage again and the run goes
    // on as for any instance, from the look-up to the insert.
    CommandResult fileAfterLookUp(PipelineContext* context, StoreDicomFileContextData& record, int number) const;
    // Another process committed a row of the same instance first (the
    // unique SOP Instance UID said so): the instance is filed again as an
    // archived one, unless that process has put its own file at the stored
    // path since ours went there, when ours is its backup now.
    CommandResult fileAfterConcurrentStore(PipelineContext* context, StoreDicomFileContextData& record,
                                           int number) const;
};
