/*
 * Tests the file-system helpers. DiskUtils::replaceInvalidCharacters and safePathComponent turn
 * names into path parts, and isPathUnder checks containment. moveFile and moveFileUnlessTaken put
 * files in place on one file system or across two, while clearDir, removeDirUpTo and removeFile
 * delete. makePrivateDir checks ownership and rights, and DurableFiles::makeFolders creates folder
 * chains. Each test works inside its own QTemporaryDir, which is deleted with its contents when
 * the test ends; some also use a folder under /dev/shm to reach a second file system.
 */
#include "core/DiskUtils.h"
#include "core/DurableFiles.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Creates the parent folders first. An ASSERT here returns only from this helper, and the file is
// closed and flushed when f goes out of scope.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

TEST(DiskUtilsTest, ReplaceInvalidCharactersUsesTheTableOnly)
{
    struct Case { QString in; QString out; };
    // Only the listed characters change: ':' to '-', space to '_', and < > ? * | and the double
    // quote to bracketed tags. Slashes, dots and digits pass through.
    const Case cases[] = {
        {"A:B C<D>E?F*G|HI", "A-B_C[lt]D[gt]E[qs]F[as]G[vb]HI"},
        {"say \"hi\"", "say_[qt]hi[qt]"},
        {"a/b\\c", "a/b\\c"},
        {"1.2.840.10008.5.1.4.1.1.2", "1.2.840.10008.5.1.4.1.1.2"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskUtils::replaceInvalidCharacters(c.in), c.out) << c.in.toStdString();
}

TEST(DiskUtilsTest, SafePathComponentNeverLeavesItsFolder)
{
    struct Case { QString in; QString out; };
    // Slashes, backslashes, NUL and tabs become '_' so the result is a single name. A name that is
    // empty or only dots becomes underscores, one more than its length: "" gives "_", "." gives
    // "__", ".." gives "___".
    const Case cases[] = {
        {"PAT123", "PAT123"},
        {"1.2.840.113619.2.55.3", "1.2.840.113619.2.55.3"},
        {"..", "___"},
        {".", "__"},
        {"", "_"},
        {"../../etc", ".._.._etc"},
        {"a/b", "a_b"},
        {"a\\b", "a_b"},
        {QString("nul") + QChar(0) + "x", "nul_x"},
        {"tab\there", "tab_here"},
        {"A:B", "A-B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DiskUtils::safePathComponent(c.in), c.out) << c.in.toStdString();
}

TEST(DiskUtilsTest, IsPathUnderComparesCleanAbsolutePaths)
{
    // The root itself counts as under it, and a trailing slash on the root makes no difference.
    EXPECT_TRUE(DiskUtils::isPathUnder("/srv/store/a/b.dcm", "/srv/store"));
    EXPECT_TRUE(DiskUtils::isPathUnder("/srv/store", "/srv/store/"));
    // '..' is resolved before comparing, and the match is by whole components, so /srv/storeroom
    // is not under /srv/store.
    EXPECT_FALSE(DiskUtils::isPathUnder("/srv/store/../etc/passwd", "/srv/store"));
    EXPECT_FALSE(DiskUtils::isPathUnder("/srv/storeroom/x", "/srv/store"));
}

TEST(DiskUtilsTest, MoveFileReplacesTargetAndFailsForMissingSource)
{
    QTemporaryDir dir;
    const QString source = dir.filePath("in.dcm");
    const QString target = dir.filePath("sub/out.dcm");
    writeFile(source, "new");
    writeFile(target, "old");
    // The target already holds "old", so this also proves that an existing target is replaced.
    ASSERT_TRUE(DiskUtils::moveFile(source, target));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(TestSupport::readFile(target), "new");

    // A missing source fails and leaves the target as it was.
    EXPECT_FALSE(DiskUtils::moveFile(dir.filePath("missing"), target));
    EXPECT_EQ(TestSupport::readFile(target), "new") << "a failed move must keep the existing target";
}

TEST(DiskUtilsTest, MoveFileAcrossFileSystemsKeepsContent)
{
    // /dev/shm is a different file system from the temporary folder on most
    // machines; the copy-then-rename path must give the same result.
    QTemporaryDir shm("/dev/shm/qv-move-XXXXXX");
    QTemporaryDir dir;
    // QTemporaryDir reports invalid when the folder cannot be made there, and the test is then
    // skipped rather than failed.
    if (!shm.isValid())
        GTEST_SKIP() << "/dev/shm not available";
    const QString source = shm.filePath("a.dcm");
    writeFile(source, QByteArray(100000, 'z'));
    writeFile(dir.filePath("b.dcm"), "old");
    ASSERT_TRUE(DiskUtils::moveFile(source, dir.filePath("b.dcm")));
    EXPECT_EQ(TestSupport::readFile(dir.filePath("b.dcm")).size(), 100000);
    EXPECT_FALSE(QFile::exists(source));
    // Hidden is included so a leftover dot-named file would also be counted.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1) << "no temporary file left";
}

// Two processes filing the same instance at once: the one that comes second
// must find the first one's file, never replace it unseen. On one file system
// and across two (/dev/shm), where the copy is linked into place.
TEST(DiskUtilsTest, MoveFileUnlessTakenNeverReplacesAFileThatIsThere)
{
    QTemporaryDir shm("/dev/shm/qv-move-XXXXXX");
    QTemporaryDir dir;
    // The second source folder is used only where /dev/shm could be made; n gives each round its
    // own file names.
    const QStringList sourceFolders = shm.isValid() ? QStringList{dir.path(), shm.path()} : QStringList{dir.path()};
    int n = 0;
    for (const QString& folder : sourceFolders) {
        SCOPED_TRACE(folder.toStdString());
        const QString source = folder + QStringLiteral("/in%1.dcm").arg(n);
        const QString target = dir.filePath(QStringLiteral("out%1.dcm").arg(n++));
        writeFile(source, "first");
        // existed starts as true so the test sees the call set it to false.
        bool existed = true;
        ASSERT_TRUE(DiskUtils::moveFileUnlessTaken(source, target, existed));
        EXPECT_FALSE(existed);
        EXPECT_FALSE(QFile::exists(source));
        EXPECT_EQ(TestSupport::readFile(target), "first");

        writeFile(source, "second");
        // The second move finds the target taken and must return false without touching either
        // file.
        EXPECT_FALSE(DiskUtils::moveFileUnlessTaken(source, target, existed));
        EXPECT_TRUE(existed);
        EXPECT_EQ(TestSupport::readFile(target), "first") << "the file that was there stays";
        EXPECT_EQ(TestSupport::readFile(source), "second") << "the source stays for the caller to decide";
    }
    // The '.*' filter matches only names starting with a dot, so this looks for hidden leftovers
    // in the target folder.
    EXPECT_TRUE(QDir(dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty())
        << "no temporary file left";
}

TEST(DiskUtilsTest, ClearDirEmptiesNestedFoldersAndKeepsTheFolder)
{
    QTemporaryDir dir;
    writeFile(dir.filePath("a.txt"), "a");
    writeFile(dir.filePath(".hidden"), "h");
    writeFile(dir.filePath("partial/1.2.3/{uuid}"), "half a file");
    QDir().mkpath(dir.filePath("empty/deeper"));
    // A trailing slash on the folder is accepted.
    EXPECT_TRUE(DiskUtils::clearDir(dir.path() + "/"));
    EXPECT_TRUE(QDir(dir.path()).exists()) << "the folder itself stays";
    // Hidden and System are included so no entry of any kind is missed.
    EXPECT_TRUE(QDir(dir.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
    // A folder that does not exist counts as already cleared.
    EXPECT_TRUE(DiskUtils::clearDir(dir.filePath("missing")));
}

TEST(DiskUtilsTest, ClearDirNeverFollowsASymbolicLink)
{
    QTemporaryDir dir;
    const QString outside = dir.filePath("outside");
    writeFile(outside + "/precious.dcm", "image");
    const QString folder = dir.filePath("tmp");
    QDir().mkpath(folder);
    // One link points to a folder and one to a file, both outside the folder being cleared.
    ASSERT_TRUE(QFile::link(outside, folder + "/to-folder"));
    ASSERT_TRUE(QFile::link(outside + "/precious.dcm", folder + "/to-file"));
    EXPECT_TRUE(DiskUtils::clearDir(folder));
    EXPECT_FALSE(QFileInfo(folder + "/to-folder").isSymLink()) << "links inside are deleted as links";
    // The file behind both links must survive.
    EXPECT_EQ(TestSupport::readFile(outside + "/precious.dcm"), "image");

    // A folder that is itself a link is refused, with or without a trailing slash.
    const QString planted = dir.filePath("planted");
    ASSERT_TRUE(QFile::link(outside, planted));
    EXPECT_FALSE(DiskUtils::clearDir(planted));
    EXPECT_FALSE(DiskUtils::clearDir(planted + "/"));
    EXPECT_EQ(TestSupport::readFile(outside + "/precious.dcm"), "image");
}

TEST(DiskUtilsTest, ClearDirStopsAtAnEntryThatCannotGo)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "file rights do not stop root";
    QTemporaryDir dir;
    writeFile(dir.filePath("locked/x.txt"), "x");
    // Without write permission on locked, x.txt cannot be deleted from it.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(DiskUtils::clearDir(dir.path()));
    EXPECT_TRUE(QFile::exists(dir.filePath("locked/x.txt")));
    // Write permission is restored so QTemporaryDir can delete the tree at the end.
    QFile::setPermissions(dir.filePath("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST(DiskUtilsTest, MakePrivateDirCreatesOrAcceptsOnlyAFolderOfItsOwn)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh");
    QString error;
    ASSERT_TRUE(DiskUtils::makePrivateDir(fresh, error)) << error.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fresh).constData(), &info), 0);
    // The mask 07777 keeps the permission bits along with setuid, setgid and sticky, so the folder
    // must have exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    // An existing folder of ours loses the rights of group and others.
    const QString open = dir.filePath("open");
    QDir().mkpath(open);
    ::chmod(QFile::encodeName(open).constData(), 0777);
    ASSERT_TRUE(DiskUtils::makePrivateDir(open, error)) << error.toStdString();
    ASSERT_EQ(::stat(QFile::encodeName(open).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);

    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(open, link));
    // A link is refused even though it points at a valid folder of ours.
    EXPECT_FALSE(DiskUtils::makePrivateDir(link, error));
    EXPECT_EQ(error, "it is a symbolic link");

    writeFile(dir.filePath("file"), "f");
    EXPECT_FALSE(DiskUtils::makePrivateDir(dir.filePath("file"), error));
    EXPECT_EQ(error, "it is not a folder");

    // Giving a folder to another user needs root, so this case runs only as root.
    if (geteuid() == 0) {
        const QString foreign = dir.filePath("foreign");
        QDir().mkpath(foreign);
        ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
        EXPECT_FALSE(DiskUtils::makePrivateDir(foreign, error));
        EXPECT_TRUE(error.startsWith("it is owned by user id 65534")) << error.toStdString();
    }
}

TEST(DiskUtilsTest, RemovingEmptyFoldersStopsAtTheRoot)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("storage");
    QDir().mkpath(root + "/P/PAT/2024/01/02/1.2.3");
    // Every empty level from the given folder upward is removed, stopping below root, so storage
    // remains and storage/P is gone.
    ASSERT_TRUE(DiskUtils::removeDirUpTo(root + "/P/PAT/2024/01/02/1.2.3", root));
    EXPECT_TRUE(QDir(root).exists());
    EXPECT_FALSE(QDir(root + "/P").exists());
    EXPECT_FALSE(DiskUtils::removeDirUpTo(root, root)) << "the root is never removed";
    EXPECT_TRUE(QDir(root).exists());
}

TEST(DiskUtilsTest, RemoveFileOfMissingFileSucceeds)
{
    QTemporaryDir dir;
    EXPECT_TRUE(DiskUtils::removeFile(dir.filePath("none")));
    writeFile(dir.filePath("f"), "1");
    EXPECT_TRUE(DiskUtils::removeFile(dir.filePath("f")));
    EXPECT_FALSE(QFile::exists(dir.filePath("f")));
}

TEST(DiskUtilsTest, FreeSpaceOfMissingPathIsZeroAndBackslashesAreAccepted)
{
    // A path that does not exist gives 0 rather than an error.
    EXPECT_EQ(DiskUtils::getFreeDiskSpaceInMegaBytes("/no/such/path"), 0u);
    QTemporaryDir dir;
    const QString backslashed = QString(dir.path()).replace('/', '\\');
    // Only whether any space is reported is compared, since the free amount may change between the
    // two calls.
    EXPECT_EQ(DiskUtils::getFreeDiskSpaceInMegaBytes(backslashed) > 0,
              DiskUtils::getFreeDiskSpaceInMegaBytes(dir.path()) > 0);
}

} // namespace

// The store makes its study folders through here: every missing level is
// made, an existing path is no failure, and a file in the way is one.
TEST(DurableFilesTest, MakeFoldersMakesEachMissingLevelAndRefusesAFileInTheWay)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString deep = dir.filePath(QStringLiteral("a/b/c"));
    // Three missing levels are made in one call; repeating it, or naming a folder with a trailing
    // slash, also succeeds.
    EXPECT_TRUE(DurableFiles::makeFolders(deep));
    EXPECT_TRUE(QFileInfo(deep).isDir());
    EXPECT_TRUE(DurableFiles::makeFolders(deep));
    EXPECT_TRUE(DurableFiles::makeFolders(dir.filePath(QStringLiteral("a/b/d/"))));
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("a/b/d"))).isDir());

    writeFile(dir.filePath(QStringLiteral("file")), "x");
    // A regular file in the path stops the call, and nothing is made beneath it.
    EXPECT_FALSE(DurableFiles::makeFolders(dir.filePath(QStringLiteral("file/e"))));
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("file/e"))));
}
