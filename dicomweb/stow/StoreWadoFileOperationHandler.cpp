/*
 * Registers the four STOW-RS commands with the base handler at construction, so each new handler
 * carries its own command objects, kept in the order they are added here.
 */
#include "dicomweb/stow/StoreWadoFileOperationHandler.h"

#include "dicomweb/stow/PrepareDicomObjectToStoreCommand.h"
#include "dicomweb/stow/ProcessSinglepartMessageCommand.h"
#include "dicomweb/stow/SaveWadoFileToStorageCommand.h"
#include "dicomweb/stow/StoreSinglepartMessageCommand.h"

StoreWadoFileOperationHandler::StoreWadoFileOperationHandler()
{
    addCommand(std::make_unique<PrepareDicomObjectToStoreCommand>());
    addCommand(std::make_unique<ProcessSinglepartMessageCommand>());
    addCommand(std::make_unique<StoreSinglepartMessageCommand>());
    addCommand(std::make_unique<SaveWadoFileToStorageCommand>());
}
