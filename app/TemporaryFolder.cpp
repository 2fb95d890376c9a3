#include "app/TemporaryFolder.h"

#include "core/DiskUtils.h"
#include "settings/Validator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder as the file system reaches it: links in the leading components
// resolved, so that two names of one folder compare equal.
QString resolved(const QString& path)
{
    const QFileInfo info(path);
    const QString canonical = info.exists() ? info.canonicalFilePath() : QString();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool overlaps(const QString& a, const QString& b)
{
    return DiskUtils::isPathUnder(a, b) || DiskUtils::isPathUnder(b, a);
}

// True, with `reason` set, when `path` overlaps one of `folders`, a `kind`
// folder; blank entries name no folder.
bool sharesFilesWith(const QString& path, const QStringList& folders, const QString& kind, QString& reason)
{
    for (const QString& folder : folders) {
        if (!folder.trimmed().isEmpty() && overlaps(path, resolved(folder))) {
            reason = QStringLiteral("it shares files with the %1 folder \"%2\"").arg(kind, folder);
            return true;
        }
    }
    return false;
}

const char kSubfolderPrefix[] = "process-";

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(path));
}

// Deletes the subfolders of processes that no longer run: those whose lock
// file exists and can be locked now. A subfolder without the lock file is
// not one of ours and stays. False when an entry could not be deleted.
bool removeEndedProcesses(const QString& folder)
{
    bool complete = true;
    const QStringList names = QDir(folder).entryList({QLatin1String(kSubfolderPrefix) + QLatin1Char('*')},
                                                     QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : names) {
        const QString subfolder = folder + QLatin1Char('/') + name;
        const int fd = ::open(encoded(subfolder + QLatin1Char('/') + TemporaryFolder::lockFileName()).constData(),
                              O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // Held while the folder goes, so that no other starting process
            // takes it for an ended one's at the same time and races us.
            if (!DiskUtils::clearDir(subfolder) || ::rmdir(encoded(subfolder).constData()) != 0)
                complete = false;
        }
        ::close(fd);
    }
    return complete;
}

// Makes and locks a new subfolder for this process. It is made under a name
// that the clean-up of another starting process does not look at, and gets
// its final name only once its lock is held. The lock's descriptor stays
// open for the life of the process.
bool claimSubfolder(const QString& folder, QString& name, QString& reason)
{
    const QString id = QUuid::createUuid().toString(QUuid::Id128).left(16);
    const QString building = folder + QStringLiteral("/.building-") + id;
    name = QLatin1String(kSubfolderPrefix) + id;
    if (::mkdir(encoded(building).constData(), 0700) != 0) {
        reason = QStringLiteral("a subfolder for this process cannot be made: ") + QString::fromLocal8Bit(strerror(errno));
        return false;
    }
    const int fd = ::open(encoded(building + QLatin1Char('/') + TemporaryFolder::lockFileName()).constData(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0
        || ::rename(encoded(building).constData(), encoded(folder + QLatin1Char('/') + name).constData()) != 0) {
        reason = QStringLiteral("the subfolder for this process cannot be locked: ")
                 + QString::fromLocal8Bit(strerror(errno));
        if (fd >= 0)
            ::close(fd);
        DiskUtils::clearDir(building);
        ::rmdir(encoded(building).constData());
        return false;
    }
    return true;
}

} // namespace

QString TemporaryFolder::lockFileName()
{
    return QStringLiteral(".quarvine-process.lock");
}

TemporaryFolder::Outcome TemporaryFolder::prepare(const QString& folder, bool isDefault,
                                                  const QStringList& storageRoots, const QStringList& logFolders,
                                                  QString& reason, QString& subfolder)
{
    subfolder.clear();
    const QString clean = QDir::cleanPath(folder);
    if (clean.isEmpty()) {
        reason = QStringLiteral("no folder is named");
        return Outcome::Refused;
    }
    if (isDefault) {
        QString why;
        if (!DiskUtils::makePrivateDir(clean, why)) {
            reason = why;
            return Outcome::Refused;
        }
    } else if (QFileInfo(clean).isSymLink()) {
        reason = QStringLiteral("it is a symbolic link");
        return Outcome::Refused;
    }

    const QString path = resolved(clean);
    if (Validator::isSystemProtectedPath(path) || path == resolved(QDir::tempPath())
        || path == resolved(QDir::homePath()) || path.count(QLatin1Char('/')) < 2) {
        reason = QStringLiteral("it is a system, home or top-level folder, not a folder of its own");
        return Outcome::Refused;
    }
    if (sharesFilesWith(path, storageRoots, QStringLiteral("storage"), reason)
        || sharesFilesWith(path, logFolders, QStringLiteral("log"), reason))
        return Outcome::Refused;

    if (!QDir(clean).exists() && !QDir().mkpath(clean)) {
        reason = QStringLiteral("it cannot be made");
        return Outcome::Refused;
    }
    const bool complete = removeEndedProcesses(clean);
    if (!claimSubfolder(clean, subfolder, reason)) {
        subfolder.clear();
        return Outcome::Refused;
    }
    if (!complete) {
        reason = QStringLiteral("some entries of processes that have ended could not be deleted");
        return Outcome::NotEmptied;
    }
    return Outcome::Emptied;
}
