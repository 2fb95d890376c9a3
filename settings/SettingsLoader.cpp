/*
 * Coordinates the settings singletons as one group under the static settingsChangeMutex. load()
 * calls canChange() on each group in a fixed order. reloadSettings() rereads only the groups that
 * already exist, and freeSettings() resets them all. resetSettings() is reloadSettings() followed
 * by clearing the restart-needed flag shared through BaseSettings.
 */
#include "settings/SettingsLoader.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/CertSettings.h"
#include "settings/EventsSettings.h"
#include "settings/ExchangeSettings.h"
#include "settings/FontSettings.h"
#include "settings/HL7Settings.h"
#include "settings/HttpServiceSettings.h"
#include "settings/LogingSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/ServicesSettings.h"
#include "settings/SmtpSettings.h"

std::mutex SettingsLoader::settingsChangeMutex;

namespace {
template <typename T>
void reloadIfExists()
{
    // The exists() check keeps a reload from going through instance() for a group that has none
    // yet.
    if (SettingsSingltoneTemlate<T>::exists())
        T::instance()->reload();
}

template <typename T>
void deleteIfExists()
{
    // Unlike reloadIfExists, this calls resetInstance() with no exists() check first.
    SettingsSingltoneTemlate<T>::resetInstance();
}
} // namespace

bool SettingsLoader::load()
{
    std::lock_guard<std::mutex> locker(settingsChangeMutex);
    // The && chain stops at the first group whose canChange() returns false, so later groups are
    // not reached in that call; FontSettings takes no part.
    return LogingSettings::instance()->canChange() && CertSettings::instance()->canChange()
        && EventsSettings::instance()->canChange() && ArchivingAndStorageSettings::instance()->canChange()
        && ExchangeSettings::instance()->canChange() && HttpServiceSettings::instance()->canChange()
        && RegionalPacsSettings::instance()->canChange() && ServicesSettings::instance()->canChange()
        && SmtpSettings::instance()->canChange() && HL7Settings::instance()->canChange();
}

void SettingsLoader::resetSettings()
{
    // reloadSettings() takes settingsChangeMutex itself and releases it before the flag is
    // cleared, so a caller must not hold that non-recursive mutex around this call.
    reloadSettings();
    BaseSettings::resetNeedRestartFlag();
}

void SettingsLoader::reloadSettings()
{
    std::lock_guard<std::mutex> locker(settingsChangeMutex);
    reloadIfExists<CertSettings>();
    reloadIfExists<EventsSettings>();
    reloadIfExists<ArchivingAndStorageSettings>();
    reloadIfExists<ExchangeSettings>();
    reloadIfExists<HttpServiceSettings>();
    reloadIfExists<LogingSettings>();
    reloadIfExists<RegionalPacsSettings>();
    reloadIfExists<ServicesSettings>();
    reloadIfExists<SmtpSettings>();
    reloadIfExists<HL7Settings>();
}

void SettingsLoader::freeSettings()
{
    std::lock_guard<std::mutex> locker(settingsChangeMutex);
    deleteIfExists<CertSettings>();
    deleteIfExists<EventsSettings>();
    deleteIfExists<ArchivingAndStorageSettings>();
    deleteIfExists<ExchangeSettings>();
    // FontSettings is freed here although load() and reloadSettings() never touch it.
    deleteIfExists<FontSettings>();
    deleteIfExists<HttpServiceSettings>();
    deleteIfExists<LogingSettings>();
    deleteIfExists<RegionalPacsSettings>();
    deleteIfExists<ServicesSettings>();
    deleteIfExists<SmtpSettings>();
    deleteIfExists<HL7Settings>();
    BaseSettings::resetNeedRestartFlag();
}
