#pragma once

#include "core/pipeline/OperationHandlerManager.h"

// The process-wide owner of the store pipeline. Created once at start-up
// before any service runs, freed at shut-down after they have stopped; every
// settings change rebuilds its handler (reinitializePipeline) so that the
// upstream-archive step follows the settings.
class StoreDicomFileOperationManager : public OperationHandlerManager
{
    Q_OBJECT
public:
    static void createInstance();
    static StoreDicomFileOperationManager* getInstance();
    static void freeInstance();

    ~StoreDicomFileOperationManager() override;

protected:
    OperationHandler* generatePipeline() override;

private:
    StoreDicomFileOperationManager();

    // Created before the services start and freed after they stop, so it is
    // read without a lock.
    static StoreDicomFileOperationManager* s_instance;
};
