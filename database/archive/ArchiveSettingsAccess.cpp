#include "database/archive/ArchiveSettingsAccess.h"

bool ArchiveSettingsAccess::cutAccessionAndStudyIdToStandard()
{
    // Until the settings groups are part of the build this is the setting's
    // default value.
    return false;
}
