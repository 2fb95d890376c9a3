/*
 * Tests that TemporaryFolder::prepare either claims a working folder or refuses it, and that a
 * refusal deletes nothing. The fixture keeps every tree under one temporary base. Each test builds
 * files there, calls prepare through the fixture wrapper, then checks the returned Outcome, the
 * reason text and which files are still present. A successful call also fills subfolder with the
 * name of the subfolder it claimed.
 */
#include "app/TemporaryFolder.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = TemporaryFolder::Outcome;

// Parent folders are created first so that nested paths can be written in one call. An ASSERT
// inside this void helper returns only from the helper, not from the calling test.
void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

class TemporaryFolderTest : public ::testing::Test
{
protected:
    // Removed together with everything under it when the fixture is destroyed, including any
    // folders that prepare created.
    QTemporaryDir base;
    // Output parameter of prepare; the wrapper clears it before each call so that text left by an
    // earlier call cannot satisfy a later check.
    QString reason;
    QString subfolder;

    QString at(const QString& relative) const { return base.filePath(relative); }

    // isDefault selects the checks made for the default folder name, such as ownership and links.
    // roots and logs list the storage and log folders that the prepared folder must not overlap.
    Outcome prepare(const QString& folder, bool isDefault, const QStringList& roots = {},
                    const QStringList& logs = {})
    {
        reason.clear();
        return TemporaryFolder::prepare(folder, isDefault, roots, logs, reason, subfolder);
    }
};

// Each start claims a locked subfolder of its own; a later start (another
// process sharing the folder) removes only the subfolders whose lock no one
// holds, and nothing that is not a process's subfolder.
TEST_F(TemporaryFolderTest, DefaultFolderIsPrivateAndOnlySubfoldersOfEndedProcessesGo)
{
    const QString folder = at("quarvine-dicom-server");
    ASSERT_EQ(prepare(folder, true), Outcome::Emptied) << reason.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &info), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits as well, so any extra bit makes the
    // value differ from 0700.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_TRUE(subfolder.startsWith("process-")) << subfolder.toStdString();
    const QString running = folder + "/" + subfolder;
    EXPECT_TRUE(QFile::exists(running + "/" + TemporaryFolder::lockFileName()));

    // The first claim's lock is still held (its descriptor stays open), as a
    // running process holds it.
    writeFile(running + "/in-transit", "partial");
    // process-ended has a lock file that nothing holds, so the second call removes it.
    // process-unmarked has no lock file, so it counts as no process's subfolder and is kept.
    writeFile(folder + "/process-ended/" + TemporaryFolder::lockFileName(), "");
    writeFile(folder + "/process-ended/{0d6e}", "partial");
    writeFile(folder + "/process-ended/Archiver/7/study.zip", "partial");
    writeFile(folder + "/process-unmarked/keep", "keep");
    writeFile(folder + "/beside", "keep");
    ASSERT_EQ(prepare(folder, true), Outcome::Emptied) << reason.toStdString();
    // The second call claims a fresh subfolder instead of reusing the one whose lock is still
    // held.
    EXPECT_NE(folder + "/" + subfolder, running);
    EXPECT_TRUE(QFile::exists(folder + "/" + subfolder + "/" + TemporaryFolder::lockFileName()));
    EXPECT_FALSE(QFile::exists(folder + "/process-ended"));
    EXPECT_EQ(TestSupport::readFile(running + "/in-transit"), "partial");
    EXPECT_EQ(TestSupport::readFile(folder + "/process-unmarked/keep"), "keep");
    EXPECT_EQ(TestSupport::readFile(folder + "/beside"), "keep");
}

TEST_F(TemporaryFolderTest, APlantedDefaultFolderIsRefusedAndNothingIsDeleted)
{
    writeFile(at("victim/keep.conf"), "keep");
    const QString folder = at("quarvine-dicom-server");
    ASSERT_TRUE(QFile::link(at("victim"), folder));
    EXPECT_EQ(prepare(folder, true), Outcome::Refused);
    EXPECT_EQ(reason, "it is a symbolic link");
    EXPECT_EQ(TestSupport::readFile(at("victim/keep.conf")), "keep");

    // Only root may chown a folder to another user, so the foreign-owner case runs only when the
    // tests run as root.
    if (geteuid() != 0)
        return;
    // Another user's folder under the default name: it could hold links of
    // that user's choice at any moment.
    const QString foreign = at("foreign");
    writeFile(foreign + "/theirs", "theirs");
    ASSERT_EQ(::chown(QFile::encodeName(foreign).constData(), 65534, 65534), 0);
    EXPECT_EQ(prepare(foreign, true), Outcome::Refused);
    EXPECT_TRUE(reason.startsWith("it is owned by user id 65534")) << reason.toStdString();
    EXPECT_TRUE(QFile::exists(foreign + "/theirs"));
}

TEST_F(TemporaryFolderTest, AConfiguredFolderThatIsALinkIsRefused)
{
    writeFile(at("real/keep"), "keep");
    ASSERT_TRUE(QFile::link(at("real"), at("link")));
    EXPECT_EQ(prepare(at("link"), false), Outcome::Refused);
    // A trailing slash must not get the folder past the link check.
    EXPECT_EQ(prepare(at("link") + "/", false), Outcome::Refused);
    EXPECT_TRUE(QFile::exists(at("real/keep")));
}

TEST_F(TemporaryFolderTest, FoldersSharingFilesWithStorageOrLogAreRefused)
{
    struct Case
    {
        const char* name;
        QString folder;
        QStringList roots;
        QStringList logs;
        Outcome expected;
    };
    const QString storage = at("storage");
    const QString log = at("log");
    writeFile(storage + "/P/PAT/1.2.3/1.dcm", "image");
    writeFile(log + "/dicom_server_2024-01-01.log", "line");
    // The "/." and trailing "/" forms test that paths are normalised before they are compared.
    // via-link tests that links are resolved. storage-tmp starts with the text "storage" but lies
    // beside that folder, so the comparison must go by whole path components, and that case is
    // emptied.
    const Case cases[] = {
        {"is the storage folder", storage, {storage}, {}, Outcome::Refused},
        {"lies inside the storage folder", storage + "/P", {at("other"), storage}, {}, Outcome::Refused},
        {"holds the storage folder", base.path() + "/.", {storage}, {}, Outcome::Refused},
        {"is the log folder", log + "/", {}, {log}, Outcome::Refused},
        {"lies inside the log folder", log + "/tmp", {}, {log}, Outcome::Refused},
        {"lies in the storage reached through a link", at("via-link") + "/P", {storage}, {}, Outcome::Refused},
        {"is a sibling with a longer name", at("storage-tmp"), {storage}, {log}, Outcome::Emptied},
    };
    ASSERT_TRUE(QFile::link(storage, at("via-link")));
    for (const Case& c : cases)
        EXPECT_EQ(prepare(c.folder, false, c.roots, c.logs), c.expected) << c.name << ": " << reason.toStdString();
    EXPECT_EQ(TestSupport::readFile(storage + "/P/PAT/1.2.3/1.dcm"), "image");
    EXPECT_EQ(TestSupport::readFile(log + "/dicom_server_2024-01-01.log"), "line");
}

TEST_F(TemporaryFolderTest, SystemHomeAndTopLevelFoldersAreRefused)
{
    // These folders are refused even though none of them is the default, and even with no storage
    // or log folders given.
    for (const QString& folder : {QStringLiteral("/"), QStringLiteral("/var/lib/quarvine"), QStringLiteral("/etc/x"),
                                  QStringLiteral("/data"), QDir::tempPath(), QDir::homePath()})
        EXPECT_EQ(prepare(folder, false), Outcome::Refused) << folder.toStdString();
}

} // namespace
