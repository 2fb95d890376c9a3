/*
 * Builds the store pipeline's steps in the order they run: load, the optional upstream-archive
 * check, storage, database, notification. The check is added only when both regional settings are
 * on at construction time, so a settings change needs a new handler.
 */
#include "dicom/store/StoreDicomFileOperationHandler.h"

#include "dicom/store/AddDicomObjectToDatabaseCommand.h"
#include "dicom/store/CheckIsTheFileFromRegionalPacsCommand.h"
#include "dicom/store/LoadIncomingDicomObjectCommand.h"
#include "dicom/store/NotificationCommand.h"
#include "dicom/store/SaveFileToStorageCommand.h"
#include "settings/RegionalPacsSettings.h"

StoreDicomFileOperationHandler::StoreDicomFileOperationHandler()
{
    addCommand(std::make_unique<LoadIncomingDicomObjectCommand>());
    RegionalPacsSettings* regional = RegionalPacsSettings::instance();
    // The settings are read once here. A handler built earlier keeps its own step list.
    if (regional->regionalEnabled() && regional->regionalExtSearch())
        addCommand(std::make_unique<CheckIsTheFileFromRegionalPacsCommand>());
    addCommand(std::make_unique<SaveFileToStorageCommand>());
    addCommand(std::make_unique<AddDicomObjectToDatabaseCommand>());
    addCommand(std::make_unique<NotificationCommand>());
}
