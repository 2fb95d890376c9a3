#include "settings/FontSettings.h"

#include "core/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
const QString fontResource = QStringLiteral(":/Fonts/font");
} // namespace

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerBuiltInResources()
{
    Q_INIT_RESOURCE(Certificate);
}

FontSettings::FontSettings() = default;

FontSettings::~FontSettings() = default;

QString FontSettings::getFontPath()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_fontPath.isEmpty())
        return m_fontPath;
    registerBuiltInResources();

    QFile resource(fontResource);
    if (!resource.open(QIODevice::ReadOnly)) {
        Log::error(QStringLiteral("Cannot open font into resources: ") + fontResource);
        return m_fontPath;
    }
    // Qt gives an empty temporary path when TMPDIR names no folder; the
    // private folder must then not land in the working folder or in "/".
    const QString base = QDir::tempPath();
    if (!base.isEmpty() && QFileInfo(base).isDir() && (!m_dir || !m_dir->isValid()))
        m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/quarvine-font-XXXXXX"));
    const bool folderReady = m_dir && m_dir->isValid();
    const QString target =
        folderReady ? m_dir->filePath(QStringLiteral("font.ttf")) : base + QStringLiteral("/font.ttf");
    QFile file(target);
    // The folder is new and private; an existing file there is ours.
    if (!folderReady || !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Log::error(QStringLiteral("Cannot save fonts to ") + target);
        return m_fontPath;
    }
    const QByteArray data = resource.readAll();
    if (file.write(data) != data.size() || !file.flush()) {
        Log::error(QStringLiteral("Cannot save fonts to ") + target);
        file.close();
        file.remove();
        return m_fontPath;
    }
    file.close();
    m_fontPath = QFileInfo(target).absoluteFilePath();
    return m_fontPath;
}
