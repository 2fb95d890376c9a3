#pragma once

// Retries the deletion of the files and folders recorded in
// DICOM_UNREMOVED_PATHS; a row goes once its path is gone.
class GarbageCollector
{
public:
    static void deleteUnremovedItems();
};
