/*
 * Owns the process-wide store pipeline manager. createInstance makes the singleton only when none
 * exists, and getInstance creates it on first use. freeInstance deletes it and clears the pointer,
 * so a later createInstance builds a new one. generatePipeline gives the base class a handler
 * built from the current settings.
 */
#include "dicom/store/StoreDicomFileOperationManager.h"

#include "dicom/store/StoreDicomFileContextData.h"
#include "dicom/store/StoreDicomFileOperationHandler.h"

StoreDicomFileOperationManager* StoreDicomFileOperationManager::s_instance = nullptr;

StoreDicomFileOperationManager::StoreDicomFileOperationManager()
    : OperationHandlerManager(new StoreDicomFileOperationHandler)
{
    // Registers the record's type under its name at run time, before any run puts it into a
    // context.
    qRegisterMetaType<StoreDicomFileContextData>("StoreDicomFileContextData");
}

StoreDicomFileOperationManager::~StoreDicomFileOperationManager() = default;

void StoreDicomFileOperationManager::createInstance()
{
    if (!s_instance)
        s_instance = new StoreDicomFileOperationManager;
}

StoreDicomFileOperationManager* StoreDicomFileOperationManager::getInstance()
{
    createInstance();
    return s_instance;
}

void StoreDicomFileOperationManager::freeInstance()
{
    // Deleting a null pointer does nothing, so a second freeInstance is harmless.
    delete s_instance;
    s_instance = nullptr;
}

OperationHandler* StoreDicomFileOperationManager::generatePipeline()
{
    return new StoreDicomFileOperationHandler;
}
