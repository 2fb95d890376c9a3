#include "database/archive/ArchivePath.h"

#include "core/DiskUtils.h"

#include <QCryptographicHash>

namespace {

// Keeps the name of a file with a digest well below the file systems'
// 255 bytes, even when every kept character takes two bytes in UTF-8.
constexpr int readablePartLength = 100;
constexpr int digestLength = 32;
constexpr QChar digestMark = QLatin1Char('~');

bool isClean(const QString& text)
{
    return !text.contains(digestMark) && DiskUtils::safePathComponent(text) == text;
}

} // namespace

QString ArchivePath::component(const QString& text)
{
    return text.isEmpty() ? text : DiskUtils::safePathComponent(text);
}

QString ArchivePath::instanceFileName(const QString& modality, const QString& sopInstanceUid)
{
    const QString plain = modality + QLatin1Char('.') + sopInstanceUid;
    // Without a "." in the modality the first "." of the name tells where the
    // UID begins, so clean pairs never share a name.
    if (!modality.contains(QLatin1Char('.')) && (modality.isEmpty() || isClean(modality)) && isClean(sopInstanceUid))
        return plain;
    const QByteArray digest =
        QCryptographicHash::hash((modality + QChar(0) + sopInstanceUid).toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(digestLength);
    return DiskUtils::safePathComponent(plain).left(readablePartLength) + digestMark + QString::fromLatin1(digest);
}
