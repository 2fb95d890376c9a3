// TEMPORARY until the settings groups land: tests install their own source.
#include "dicom/net/NetworkSettings.h"
std::shared_ptr<Dicom::NetworkSettingsSource> Dicom::NetworkSettings::storedSettingsSource() { return nullptr; }
