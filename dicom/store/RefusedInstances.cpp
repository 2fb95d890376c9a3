#include "dicom/store/RefusedInstances.h"

#include "database/archive/StoreRefusalsDAO.h"

void RefusedInstances::refused(const QString& aeTitle, const QString& sopInstanceUid)
{
    StoreRefusalsDAO::record(aeTitle.trimmed(), sopInstanceUid);
}

void RefusedInstances::stored(const QString& aeTitle, const QString& sopInstanceUid)
{
    StoreRefusalsDAO::forget(aeTitle.trimmed(), sopInstanceUid);
}

bool RefusedInstances::wasRefused(const QString& aeTitle, const QString& sopInstanceUid)
{
    bool refused = true;
    return !StoreRefusalsDAO::isRefused(aeTitle.trimmed(), sopInstanceUid, refused) || refused;
}
