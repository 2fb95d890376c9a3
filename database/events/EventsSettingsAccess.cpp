#include "database/events/EventsSettingsAccess.h"

int EventsSettingsAccess::eventLifetimeHours()
{
    // Until the settings groups are part of the build this is the setting's
    // default value.
    return 24;
}
