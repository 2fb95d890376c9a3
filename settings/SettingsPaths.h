#pragma once

#include <QString>

// Checks of file paths that come from settings, before any file is read,
// written or deleted through them.
namespace SettingsPaths {
// True when `path`, made absolute, clean and (where it exists) canonical, lies
// strictly inside `folder` (also made canonical). Symbolic links that lead
// out of the folder are therefore refused. An empty folder admits nothing.
bool isUnderFolder(const QString& path, const QString& folder);
} // namespace SettingsPaths
