#pragma once

#include "core/SettingsSingltoneTemlate.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <mutex>

// Registers the built-in resources (the annotation font). Safe to call again.
int qInitResources_Certificate();

// Writes the built-in font to disk once for the image annotation code (libgd
// and FreeType need a file) and hands out its path. The file lives in a
// private folder (mode 0700) created for this process under the temporary
// directory, never under a fixed name in a shared place.
//
// m_mutex guards the path and the folder: the first caller writes the whole
// file before anyone gets its path.
class FontSettings : public SettingsSingltoneTemlate<FontSettings>
{
public:
    FontSettings();
    ~FontSettings() override;

    // Absolute path of the font file, or an empty text when it cannot be written.
    QString getFontPath();

private:
    std::mutex m_mutex;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_fontPath;
};
