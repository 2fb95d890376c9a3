/*
 * Tests three path and port helpers: PortValidator's free-port probe, Validator's system-folder
 * and user-folder checks, and SettingsPaths' containment check. Each test calls a helper directly
 * against real sockets, temporary folders, files and symbolic links. It asserts on the returned
 * flag and, for user paths, on the exact error text written to the out-parameter. The fixture
 * seeds that text with a marker, so a test can tell whether a passing check leaves it alone.
 */
#include "settings/PortValidator.h"
#include "settings/SettingsPaths.h"
#include "settings/Validator.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <unistd.h>

namespace {

TEST(PortValidatorTest, RefusesAPortHeldByAnotherListenerAndAcceptsAFreeOne)
{
    QTcpServer holder;
    // Port 0 lets the system choose a free port, so the test never depends on a fixed number; the
    // holder keeps it bound while the validator is asked.
    ASSERT_TRUE(holder.listen(QHostAddress(QHostAddress::AnyIPv4), 0));
    const int port = holder.serverPort();
    EXPECT_FALSE(PortValidator::isPortValid(port));

    // Closing releases the port, so the same number must now be reported free.
    holder.close();
    EXPECT_TRUE(PortValidator::isPortValid(port));
    // The probe holds the port only for the moment of the call.
    QTcpServer again;
    EXPECT_TRUE(again.listen(QHostAddress(QHostAddress::AnyIPv4), static_cast<quint16>(port)));
}

TEST(PortValidatorTest, PortZeroAndNarrowedPortsPass)
{
    // Zero and values that narrow to zero are accepted, so this check does not enforce the 1 to
    // 65535 range.
    EXPECT_TRUE(PortValidator::isPortValid(0));
    EXPECT_TRUE(PortValidator::isPortValid(65536)); // narrowed to 0
}

// One row of the parameterized table: an input path and whether isSystemProtectedPath should flag
// it.
struct ProtectedCase
{
    const char* path;
    bool expected;
};

class SystemProtectedPath : public ::testing::TestWithParam<ProtectedCase>
{
};

TEST_P(SystemProtectedPath, ComparesWholeComponentsOfTheCleanedPath)
{
    EXPECT_EQ(Validator::isSystemProtectedPath(QString::fromLatin1(GetParam().path)), GetParam().expected)
        << GetParam().path;
}

// The table pins the matching rules. Paths are cleaned first ("//boot", "/tmp/../proc"), and a
// listed folder covers its descendants ("/root/.ssh"). Only whole components match, so "/library",
// "/etcetera" and "/rootfs/a" pass. Matching is case-sensitive ("/BOOT"). "/var" and "/var/log"
// are free while "/var/lib" is protected, and the empty string is not protected.
INSTANTIATE_TEST_SUITE_P(Cases, SystemProtectedPath,
                         ::testing::Values(ProtectedCase{"/", true}, ProtectedCase{"//boot", true},
                                           ProtectedCase{"/tmp/../proc", true}, ProtectedCase{"/lib", true},
                                           ProtectedCase{"/lib/x86_64-linux-gnu", true},
                                           ProtectedCase{"/dev/shm/x", true}, ProtectedCase{"/etc", true},
                                           ProtectedCase{"/etc/quarvine", true}, ProtectedCase{"/var/lib", true},
                                           ProtectedCase{"/var/lib/postgresql/", true}, ProtectedCase{"/root", true},
                                           ProtectedCase{"/root/.ssh", true}, ProtectedCase{"/library", false},
                                           ProtectedCase{"/usr/lib64", false}, ProtectedCase{"/binaries", false},
                                           ProtectedCase{"/etcetera", false}, ProtectedCase{"/rootfs/a", false},
                                           ProtectedCase{"/var/library", false},
                                           ProtectedCase{"/home/operator/bin", false},
                                           ProtectedCase{"/usr/local/bin", false}, ProtectedCase{"/BOOT", false},
                                           ProtectedCase{"/var/log", false}, ProtectedCase{"/var", false},
                                           ProtectedCase{"", false}));

class UserPathTest : public ::testing::Test
{
protected:
    // A fresh temporary folder for each test, deleted when the fixture is destroyed.
    QTemporaryDir dir;
    // Seeded marker: a passing validation must leave this text unchanged.
    QString error = QStringLiteral("untouched");

    bool validate(const QString& path) { return Validator::validateUserPath(path, error); }
};

TEST_F(UserPathTest, GivesTheExactErrorTexts)
{
    ASSERT_TRUE(dir.isValid());
    // Whitespace-only input counts as empty.
    EXPECT_FALSE(validate(QStringLiteral("   ")));
    EXPECT_EQ(error, "Path cannot be empty.");

    EXPECT_FALSE(validate(QStringLiteral("/proc/self")));
    EXPECT_EQ(error, "Access to system folders is denied.");
    // A system path is rejected even when it does not exist, so the protection check takes
    // precedence over the existence check.
    EXPECT_FALSE(validate(QStringLiteral("/proc/does/not/exist")));
    EXPECT_EQ(error, "Access to system folders is denied.");

    const QString file = dir.filePath(QStringLiteral("plain.txt"));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(validate(file));
    EXPECT_EQ(error, "The specified path is not a directory.");

    // Root ignores permission bits, so the permission cases run only for other users.
    if (geteuid() != 0) {
        const QString locked = dir.filePath(QStringLiteral("locked"));
        ASSERT_TRUE(QDir().mkpath(locked));
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_FALSE(validate(locked));
        EXPECT_EQ(error, "No write permissions for this folder.");
        // A missing path below the read-only folder is reported as uncreatable, with a message
        // distinct from the existing-folder case.
        EXPECT_FALSE(validate(locked + QStringLiteral("/new/deeper")));
        EXPECT_EQ(error, "Cannot create folder: permission denied in parent directory.");
        // Restores write permission so QTemporaryDir can delete the folder and its contents.
        QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

TEST_F(UserPathTest, AcceptsWritableAndCreatableFoldersAndKeepsTheErrorText)
{
    ASSERT_TRUE(dir.isValid());
    EXPECT_TRUE(validate(dir.path()));
    const QString deep = dir.filePath(QStringLiteral("a/b/c"));
    EXPECT_TRUE(validate(deep));
    EXPECT_FALSE(QFileInfo::exists(deep)); // nothing is created
    EXPECT_EQ(error, "untouched");
}

TEST_F(UserPathTest, FollowsSymbolicLinksIntoSystemFolders)
{
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("lib-link"));
    // A link inside a writable folder that points at /usr/lib must be resolved and rejected by its
    // target, not accepted by its own location.
    ASSERT_TRUE(QFile::link(QStringLiteral("/usr/lib"), link));
    EXPECT_FALSE(validate(link));
    EXPECT_EQ(error, "Access to system folders is denied.");
}

TEST(SettingsPathsTest, KeepsPathsInsideTheirFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(QStringLiteral("certs"));
    ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/trusted")));
    // A link inside the folder whose target lies outside it, used to check that containment
    // follows the resolved target.
    ASSERT_TRUE(QFile::link(QStringLiteral("/etc/passwd"), root + QStringLiteral("/escape.crt")));

    EXPECT_TRUE(SettingsPaths::isUnderFolder(root + QStringLiteral("/trusted/a.crt"), root));
    // A subpath that does not exist yet still counts as inside.
    EXPECT_TRUE(SettingsPaths::isUnderFolder(root + QStringLiteral("/new/x.crt"), root));
    // ".." is resolved before the comparison, so this lands outside the folder.
    EXPECT_FALSE(SettingsPaths::isUnderFolder(root + QStringLiteral("/../other.crt"), root));
    EXPECT_FALSE(SettingsPaths::isUnderFolder(root + QStringLiteral("/escape.crt"), root));
    EXPECT_FALSE(SettingsPaths::isUnderFolder(QStringLiteral("/etc/passwd"), root));
    // The folder itself is not under itself; only strict descendants are.
    EXPECT_FALSE(SettingsPaths::isUnderFolder(root, root));
    // A sibling that shares the text prefix is rejected, so the match is by path component, not
    // string prefix.
    EXPECT_FALSE(SettingsPaths::isUnderFolder(root + QStringLiteral("-sibling/a.crt"), root));
    // An empty path or an empty folder always yields false.
    EXPECT_FALSE(SettingsPaths::isUnderFolder(QString(), root));
    EXPECT_FALSE(SettingsPaths::isUnderFolder(root + QStringLiteral("/a.crt"), QString()));
}

} // namespace
