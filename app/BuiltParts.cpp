#include "app/PACSServicesStarter.h"
#include "app/StartupParts.h"

StartupParts& startupParts()
{
    static StartupParts parts;
    return parts;
}

// Every area that brings a network service, a background thread or a
// start-up step registers it here, for example:
//   starter->registerService<StoreService>(ServiceKind::StoreUnsecure, UNSECURE_SERVICE);
//   starter->setStoreHelpers({start, stop});
//   startupParts().createStorePipeline = [] { StoreDicomFileOperationManager::createInstance(); };
// Nothing is registered yet that the server could run.
void registerBuiltParts(PACSServicesStarter* starter)
{
    Q_UNUSED(starter);
}
