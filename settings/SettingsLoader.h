#pragma once

#include <mutex>

// Creates the settings groups at start-up in their fixed order, one at a
// time, and reports when all of them have loaded. Both functions hold
// settingsChangeMutex for their whole run (not recursive: nothing they call
// may call them again).
class SettingsLoader
{
public:
    // Advances by at most one group; true once the last group has loaded.
    static bool load();
    // Reloads every existing group from the table in place and clears the
    // restart-needed flag. Groups are never deleted here: other threads may
    // hold them; they only ever see a whole old or a whole new cache.
    static void resetSettings();
    // The same reload, leaving the restart-needed flag as it is: for undoing
    // a rolled-back change whose notifications were held back, when changes
    // committed before may still need their restart.
    static void reloadSettings();
    // Deletes every group. Only for the end of the process, once every
    // thread that reads settings has stopped.
    static void freeSettings();

    static std::mutex settingsChangeMutex;
};
