#include "database/archive/ArchivePath.h"

#include "core/DiskUtils.h"

QString ArchivePath::component(const QString& text)
{
    return text.isEmpty() ? text : DiskUtils::safePathComponent(text);
}
