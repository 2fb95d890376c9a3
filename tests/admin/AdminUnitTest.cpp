/*
 * Unit tests of the administration helpers, written mostly as tables of cases in which each row
 * pairs one input with the answer expected from it. They cover INI value parsers and checks, the
 * checks and export of bulk settings backups, credential and origin policies, AE title JSON, zip
 * archives of log files, path containment and file replacement, the JSON of studies, series and
 * instances, and paging by a Range header. The helpers at the top build JSON objects, write files
 * together with their folders, and list zip entries through the external unzip tool.
 */
#include "admin/AETitleSerializer.h"
#include "admin/AdminJson.h"
#include "admin/AdminFiles.h"
#include "admin/ArchiveCreator.h"
#include "database/archive/ArchiveSerializers.h"
#include "admin/ImportIni.h"
#include "admin/SettingsBackup.h"
#include "admin/SettingsChecks.h"
#include "database/archive/DicomObject.h"
#include "database/archive/Series.h"
#include "database/archive/Study.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Text that does not parse to a JSON object yields an empty QJsonObject.
QJsonObject object(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

void writeFile(const QString& path, const QByteArray& content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    // ASSERT_TRUE inside a void helper returns only from the helper; the test is marked failed but
    // keeps running.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// The entry names of a zip archive, as unzip lists them.
QStringList zipEntries(const QString& path)
{
    QProcess unzip;
    // -Z1 makes unzip print one entry name per line; the unzip program must be on the PATH.
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-Z1"), path});
    unzip.waitForFinished();
    // SkipEmptyParts drops the empty piece after the final newline.
    return QString::fromLocal8Bit(unzip.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

TEST(ImportIniTest, ParsersFollowTheirWordsAndRanges)
{
    // Each row gives the text and, for the bool, int and port parsers, whether parsing succeeds
    // and which value is left in the output.
    struct Case { const char* text; bool parsesBool; bool boolValue; bool parsesInt; int intValue; bool parsesPort; };
    const Case cases[] = {
        {" 1 ", true, true, true, 1, true},        {"TRUE", true, true, false, 0, false},
        {"False", true, false, false, 0, false},   {"0", true, false, true, 0, false},
        {"2", false, true, true, 2, true},          {"yes", false, true, false, 0, false},
        {"12abc", false, true, false, 0, false},   {" -3 ", false, true, true, -3, false},
        {"65535", false, true, true, 65535, true},  {"65536", false, true, true, 65536, false},
        {"99999999999", false, true, false, 0, false},
    };
    for (const Case& c : cases) {
        // Starting at true shows that a failed bool parse leaves the output alone: "2" and "yes"
        // both fail, yet both expect true.
        bool boolValue = true;
        EXPECT_EQ(ImportIni::tryParseBool(QString::fromLatin1(c.text), boolValue), c.parsesBool) << c.text;
        EXPECT_EQ(boolValue, c.boolValue) << c.text;
        // Starting at 77 shows the opposite for integers: every failed parse, such as "TRUE" or
        // the overflowing "99999999999", expects 0.
        int intValue = 77;
        EXPECT_EQ(ImportIni::tryParseInt(QString::fromLatin1(c.text), intValue), c.parsesInt) << c.text;
        EXPECT_EQ(intValue, c.intValue) << c.text;
        int port = 77;
        // Ports accept 1 through 65535 after trimming: " 1 " and "65535" pass, while "0", " -3 "
        // and "65536" fail.
        EXPECT_EQ(ImportIni::tryParsePort(QString::fromLatin1(c.text), port), c.parsesPort) << c.text;
    }
}

TEST(ImportIniTest, UnsetValuesAndChecks)
{
    // "0" or blank means unset for the SMTP port only; the same "0" on a DICOM store port is a
    // real value.
    EXPECT_TRUE(ImportIni::isUnsetSetting(QStringLiteral("smtp/port"), QStringLiteral("0")));
    EXPECT_TRUE(ImportIni::isUnsetSetting(QStringLiteral("smtp/port"), QStringLiteral("  ")));
    EXPECT_FALSE(ImportIni::isUnsetSetting(QStringLiteral("smtp/port"), QStringLiteral("25")));
    EXPECT_FALSE(ImportIni::isUnsetSetting(QStringLiteral("dicom/store_service/unsecure/port"), QStringLiteral("0")));

    const QString sixteen = QStringLiteral("ABCDEFGHIJKLMNOP");
    // AE titles are trimmed before the 16-character limit is applied. They may contain inner
    // spaces and non-ASCII letters, but a backslash, a tab or blank input is refused.
    const std::pair<QString, bool> titles[] = {
        {QStringLiteral("  ") + sixteen + QStringLiteral(" "), true}, {sixteen + QStringLiteral("Q"), false},
        {QStringLiteral(" "), false}, {QStringLiteral("A\\B"), false}, {QStringLiteral("A\tB"), false},
        {QStringLiteral("MY PACS"), true}, {QString::fromUtf8("ÄRZTE"), true},
    };
    for (const auto& title : titles)
        EXPECT_EQ(ImportIni::validateAeTitle(title.first), title.second) << qPrintable(title.first);

    // A space inside the host is refused, and so is a blank host.
    EXPECT_FALSE(ImportIni::validateSmtpHost(QStringLiteral("mail host")));
    EXPECT_FALSE(ImportIni::validateSmtpHost(QStringLiteral("  ")));
    EXPECT_TRUE(ImportIni::validateSmtpHost(QStringLiteral("mail\thost")));

    // Outer spaces are trimmed. The last label must be two or more letters, so ".o" and ".c0m"
    // fail, and only one '@' is allowed.
    EXPECT_TRUE(ImportIni::validateEmail(QStringLiteral(" admin@example.org ")));
    EXPECT_FALSE(ImportIni::validateEmail(QStringLiteral("admin@example.o")));
    EXPECT_FALSE(ImportIni::validateEmail(QStringLiteral("admin@example.c0m")));
    EXPECT_FALSE(ImportIni::validateEmail(QStringLiteral("a@b@example.org")));

    // Log levels are trimmed but compared case-sensitively.
    EXPECT_TRUE(ImportIni::validateLoggerLevel(QStringLiteral(" INFO ")));
    EXPECT_FALSE(ImportIni::validateLoggerLevel(QStringLiteral("info")));
    EXPECT_FALSE(ImportIni::validateUserPath(QStringLiteral("/proc/x")));
    QTemporaryDir folder;
    // A folder not yet made below a writable temporary folder is accepted.
    EXPECT_TRUE(ImportIni::validateUserPath(folder.path() + QStringLiteral("/new")));
}

// The current settings as the groups hold them after a load: texts, plus
// the typed values of an HL7 host.
QHash<QString, QVariant> loadedSettings()
{
    QHash<QString, QVariant> current;
    // Presence in this hash decides which keys count as settings: no/such/key, which is absent
    // here, is refused as unknown.
    for (const char* key :
         {"dicom/ae_title", "archiving/compression/level", "autoremove/threshold", "storage/disk_free_space_check_frequency",
          "HttpServiceSettings/http-port", "workers/delay", "LoggingsSettings/log-level", "smtp/notifyTargetEmail",
          "smtp/smtpHost", "smtp/smtpPassword", "exchange/password", "exchange/name", "storage/ovewrite-image",
          "CERT/tls/certs-path", "CERT/tls/scp_private_key", "dicom/temporary_folder", "regional_pacs/address"})
        current.insert(QString::fromLatin1(key), QStringLiteral("stored"));
    current.insert(QStringLiteral("os"), QStringLiteral("linux"));
    // Only HL7 host 2 exists, and with typed values, so its fields are checked against those
    // types, while the fields of host 9 are let through.
    current.insert(QStringLiteral("hl7/host/2/port"), 2575);
    current.insert(QStringLiteral("hl7/host/2/enabled"), true);
    current.insert(QStringLiteral("hl7/host/2/description"), QStringLiteral("RIS"));
    current.insert(QStringLiteral("hl7/host/2/startByte"), 11);
    return current;
}

TEST(SettingsBackupTest, MembersAreCheckedByTheRuleOfTheirKey)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString dir = folder.path();
    // An existing file for testing the keys that take a folder and those that take a file.
    writeFile(dir + "/server.key", "key");
    const QHash<QString, QVariant> current = loadedSettings();
    struct Case
    {
        const char* key;
        QJsonValue value;
        const char* reason; // null: accepted
    };
    const QString other = QStringLiteral("Configuration file for servers on other operating systems");
    // The rows show these rules. os is trimmed but case-sensitive. A value must have the JSON type
    // of its setting, so "5" is refused for the compression level. Bounds apply, such as a check
    // frequency of 10 or more and a threshold of -1 or more, and a port must be a whole number
    // from 1 to 65535. Unlike the INI checks, a log level or e-mail with outer spaces is refused
    // here. An SMTP password of spaces passes, while an empty one does not.
    const std::vector<Case> cases{
        {"os", QJsonValue(" linux "), nullptr},
        {"os", QJsonValue("Linux"), "other"},
        {"os", QJsonValue("windows"), "other"},
        {"os", QJsonValue(1), "os"},
        {"dicom/ae_title", QJsonValue("  ABCDEFGHIJKLMNOP  "), nullptr},
        {"dicom/ae_title", QJsonValue("ABCDEFGHIJKLMNOPQ"), "dicom/ae_title"},
        {"dicom/ae_title", QJsonValue("AE\\1"), "dicom/ae_title"},
        {"storage/disk_free_space_check_frequency", QJsonValue(9), "storage/disk_free_space_check_frequency"},
        {"storage/disk_free_space_check_frequency", QJsonValue(10), nullptr},
        {"archiving/compression/level", QJsonValue(10), "archiving/compression/level"},
        {"archiving/compression/level", QJsonValue("5"), "archiving/compression/level"},
        {"autoremove/threshold", QJsonValue(-1), nullptr},
        {"autoremove/threshold", QJsonValue(-2), "autoremove/threshold"},
        {"HttpServiceSettings/http-port", QJsonValue(65536), "HttpServiceSettings/http-port"},
        {"HttpServiceSettings/http-port", QJsonValue(0), "HttpServiceSettings/http-port"},
        {"HttpServiceSettings/http-port", QJsonValue(80.5), "HttpServiceSettings/http-port"},
        {"HttpServiceSettings/http-port", QJsonValue(8080), nullptr},
        {"workers/delay", QJsonValue(2.5), nullptr},
        {"workers/delay", QJsonValue(5e12), nullptr}, // out of range reads as 0
        {"LoggingsSettings/log-level", QJsonValue("info"), "LoggingsSettings/log-level"},
        {"LoggingsSettings/log-level", QJsonValue(" INFO"), "LoggingsSettings/log-level"},
        {"LoggingsSettings/log-level", QJsonValue("FATAL"), nullptr},
        {"smtp/notifyTargetEmail", QJsonValue("admin@example.c"), "smtp/notifyTargetEmail"},
        {"smtp/notifyTargetEmail", QJsonValue("admin+pacs@example.org"), nullptr},
        {"smtp/notifyTargetEmail", QJsonValue(" admin@example.org"), "smtp/notifyTargetEmail"},
        {"smtp/smtpHost", QJsonValue("mail host"), "smtp/smtpHost"},
        {"smtp/smtpPassword", QJsonValue("   "), nullptr},
        {"smtp/smtpPassword", QJsonValue(""), "smtp/smtpPassword"},
        {"exchange/password", QJsonValue(5), "exchange/password"},
        {"exchange/name", QJsonValue(""), nullptr},
        {"storage/ovewrite-image", QJsonValue("true"), "storage/ovewrite-image"},
        {"storage/ovewrite-image", QJsonValue(false), nullptr},
        {"regional_pacs/address", QJsonValue("  "), "regional_pacs/address"},
        {"CERT/tls/certs-path", QJsonValue(""), "CERT/tls/certs-path"},
        {"CERT/tls/certs-path", QJsonValue(dir + "/server.key"), "CERT/tls/certs-path"},
        {"CERT/tls/certs-path", QJsonValue("/proc/tls"), "CERT/tls/certs-path"},
        {"CERT/tls/certs-path", QJsonValue(dir), nullptr},
        // Key and certificate files are files: an existing one is what a
        // restored backup names.
        {"CERT/tls/scp_private_key", QJsonValue(dir + "/server.key"), nullptr},
        {"CERT/tls/scp_private_key", QJsonValue(dir + "/later/server.key"), nullptr},
        {"CERT/tls/scp_private_key", QJsonValue(dir), "CERT/tls/scp_private_key"},
        {"CERT/tls/scp_private_key", QJsonValue("/proc/server.key"), "CERT/tls/scp_private_key"},
        {"CERT/tls/scp_private_key", QJsonValue(" "), "CERT/tls/scp_private_key"},
        {"hl7/host/2/port", QJsonValue("2575"), "hl7/host/2/port"},
        {"hl7/host/2/port", QJsonValue(0), "hl7/host/2/port"},
        {"hl7/host/2/enabled", QJsonValue("true"), "hl7/host/2/enabled"},
        {"hl7/host/2/startByte", QJsonValue(12), nullptr},
        {"hl7/host/2/description", QJsonValue(3), "hl7/host/2/description"},
        // Fields of HL7 hosts this server does not hold yet are checked
        // where the hosts are applied; any other key must be a setting.
        {"hl7/host/9/port", QJsonValue("x"), nullptr},
        {"no/such/key", QJsonValue(QJsonArray()), "no/such/key is not a setting of this server"},
    };
    for (const Case& c : cases) {
        const QString key = QString::fromLatin1(c.key);
        // Preset so that an accepted value can be seen not to write a reason.
        QString reason = QStringLiteral("untouched");
        const bool ok = SettingsBackup::validateBulkSetting(key, c.value, current, reason);
        // The value is wrapped in an array because a QJsonDocument holds only an object or an
        // array, not a bare scalar.
        const std::string label = key.toStdString() + " = " + QJsonDocument(QJsonArray{c.value}).toJson().toStdString();
        if (!c.reason) {
            EXPECT_TRUE(ok) << label;
            EXPECT_EQ(reason, "untouched") << label;
        } else {
            EXPECT_FALSE(ok) << label;
            // Rows marked "other" expect the long message about other operating systems. Every
            // other refusal names its key, or, for an unknown key, says that it is not a setting.
            EXPECT_EQ(reason, QString::fromLatin1(c.reason) == "other" ? other : QString::fromLatin1(c.reason)) << label;
        }
    }
}

TEST(SettingsChecksTest, CredentialsProxiesAndOriginsFollowOnePolicy)
{
    struct Case
    {
        QString (*check)(const QString&);
        const char* value;
        bool accepted;
    };
    const std::vector<Case> cases{
        {Common::webLoginProblem, "admin", true},
        {Common::webLoginProblem, "r.ad-min_1@site", true},
        {Common::webLoginProblem, "x", false},
        {Common::webLoginProblem, "x y", false},
        {Common::webLoginProblem, "", false},
        {Common::webLoginProblem, "abcdefghijklmnopqrstuvwxyz012345", false}, // 32 characters
        {Common::webPasswordProblem, "N3w-Pa55w0rd!", true},
        {Common::webPasswordProblem, "a", false},
        {Common::webPasswordProblem, "", false},
        {Common::webPasswordProblem, "n3w-pa55w0rd!", false},  // no capital
        {Common::webPasswordProblem, "New-Password!", false},  // no digit
        {Common::webPasswordProblem, "N3wPa55w0rd1", false},   // no punctuation
        {Common::webPasswordProblem, "N3w Pa55w0rd!", false},  // a space
        {Common::trustedProxiesProblem, "", true},
        {Common::trustedProxiesProblem, "10.0.0.1, 192.168.0.0/16", true},
        {Common::trustedProxiesProblem, "10.0.0.1, 0.0.0.0/0", false},
        {Common::trustedProxiesProblem, "::/0", false},
        {Common::corsOriginsProblem, "https://ris.example, http://viewer.example:8080", true},
        {Common::corsOriginsProblem, "https://ris.example, *", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.check(QString::fromUtf8(c.value)).isEmpty(), c.accepted) << c.value;
}

TEST(SettingsBackupTest, ExportTypesEachKeyAndLeavesOutSecretsAndEmptyValues)
{
    // Each value shows one export rule: " 7 " becomes 7, "TRUE" becomes true and an unsigned 8080
    // becomes a plain number. "soon" for a number and "yes" for a flag are dropped, as are empty
    // and null values and the four secret keys. false for hl7/host/1/enabled is kept, since only
    // empty values are dropped.
    const QHash<QString, QVariant> map{
        {"archiving/compression/level", QStringLiteral(" 7 ")},
        {"workers/delay", QStringLiteral("soon")},
        {"HttpServiceSettings/http-port", 8080u},
        {"storage/ovewrite-image", QStringLiteral("TRUE")},
        {"regional_pacs/enabled", true},
        {"dicom/accept_unknown", QStringLiteral("yes")},
        {"dicom/ae_title", QStringLiteral("PACS")},
        {"regional_pacs/cert", QString()},
        {"LoggingsSettings/dir-path", QVariant()},
        {"CERT/tls/scu_private_key", QStringLiteral("/etc/tls/client.key")},
        {"smtp/smtpPassword", QStringLiteral("scrambled")},
        {"exchange/password", QStringLiteral("scrambled")},
        {"HttpServiceSettings/web-password", QStringLiteral("hash")},
        {"HttpServiceSettings/web-mastercookie", QStringLiteral("cookie")},
        {"hl7/host/1/port", 2575},
        {"hl7/host/1/enabled", false},
        {"hl7/host/1/description", QString()},
        {"hl7/host/hostIdStringList", QStringLiteral("1,3")},
        {"os", QStringLiteral("linux")},
    };
    const QJsonObject expected = object(R"({"archiving/compression/level":7,"HttpServiceSettings/http-port":8080,
        "storage/ovewrite-image":true,"regional_pacs/enabled":true,"dicom/ae_title":"PACS",
        "CERT/tls/scu_private_key":"/etc/tls/client.key","hl7/host/1/port":2575,"hl7/host/1/enabled":false,
        "hl7/host/hostIdStringList":"1,3","os":"linux"})");
    const QJsonObject backup = SettingsBackup::exportBulkSettings(map);
    EXPECT_EQ(backup, expected) << QJsonDocument(backup).toJson().toStdString();
    // The backup of a map must pass the import's checks of that same map.
    for (auto it = backup.constBegin(); it != backup.constEnd(); ++it) {
        // CERT paths are skipped because their checks consult the file system, which the test does
        // not prepare for the exported path.
        if (it.key().startsWith("CERT/"))
            continue;
        QString reason;
        EXPECT_TRUE(SettingsBackup::validateBulkSetting(it.key(), it.value(), map, reason)) << it.key().toStdString();
    }
}

TEST(AETitleSerializerTest, ParseRefusesOnlyAddressAndKind)
{
    struct Case { const char* body; bool ok; };
    // Only a non-empty text address and a type text of dicom or wado, in any case, are required. A
    // missing, empty, null, numeric or boolean type is refused.
    const Case cases[] = {
        {R"({"address":"h","type":"DICOM"})", true}, {R"({"address":"h","type":"Wado"})", true},
        {R"({"address":"","type":"dicom"})", false}, {R"({"address":17,"type":"dicom"})", false},
        {R"({"address":"h","type":""})", false},      {R"({"address":"h","type":null})", false},
        {R"({"address":"h","type":1})", false},       {R"({"address":"h","type":true})", false},
        {R"({"address":"h"})", false},
    };
    for (const Case& c : cases) {
        // ok starts as the opposite of the expected answer, so a parse that never sets it fails
        // the row.
        bool ok = !c.ok;
        AETitleSerializer::parse(object(c.body), ok, 3);
        EXPECT_EQ(ok, c.ok) << c.body;
    }
}

TEST(AETitleSerializerTest, ParseReadsEveryMember)
{
    bool ok = false;
    AETitle title = AETitleSerializer::parse(
        object(R"({"id":7,"title":"T","description":"D","address":"h","port":104.5,"useTlsPort":"true",
                  "certFile":"c.crt","allowFind":true,"allowStore":true,"type":"wado",
                  "preferredTransferSyntax":"1.2.840.10008.1.2.4.50"})"),
        ok, 3);
    ASSERT_TRUE(ok);
    EXPECT_EQ(title.id, 7);
    // The fractional port 104.5 reads as 0, and the text "true" for useTlsPort reads as false:
    // JSON types are not converted.
    EXPECT_EQ(title.port, 0);
    EXPECT_FALSE(title.useTlsPort);
    // The rights mask is built from the allow flags, here find and store.
    EXPECT_EQ(title.rights, AETitle::RightFind | AETitle::RightStore);
    EXPECT_EQ(title.type, WEB_CLIENT);
    EXPECT_EQ(title.preferredTransferSyntax, QStringLiteral("1.2.840.10008.1.2.4.50"));
    EXPECT_EQ(title.certificateFileName, QStringLiteral("c.crt"));

    // Only the exact name "JPEG Baseline" maps to its UID; the lowercase name, "As it is" and a
    // number all give an empty syntax.
    for (const char* syntax : {R"("JPEG Baseline")", R"("jpeg baseline")", R"("As it is")", "5"}) {
        const QByteArray body = QByteArray(R"({"id":0,"address":"h","type":"dicom","preferredTransferSyntax":)") + syntax + "}";
        const AETitle parsed = AETitleSerializer::parse(object(body.constData()), ok, 3);
        // An id of 0 in the body is replaced by the third argument, 3.
        EXPECT_EQ(parsed.id, 3) << syntax;
        EXPECT_EQ(parsed.preferredTransferSyntax,
                  QByteArray(syntax) == R"("JPEG Baseline")" ? QStringLiteral("1.2.840.10008.1.2.4.50") : QString())
            << syntax;
    }
}

TEST(AETitleSerializerTest, SerializeShowsRightsKindAndSyntaxName)
{
    // The rights are 5 | 16; the JSON below shows find and store set, and get and MWL clear.
    AETitle title(4, QStringLiteral("WEB"), QStringLiteral("h"), 80, false, 5 | 16, WEB_CLIENT,
                  QStringLiteral("1.2.840.10008.1.2.4.57"), QString(), QStringLiteral("x.crt"));
    const QJsonObject json = AETitleSerializer::serialize(title);
    EXPECT_EQ(json.value(QStringLiteral("type")).toString(), QStringLiteral("wado"));
    EXPECT_TRUE(json.value(QStringLiteral("allowFind")).toBool());
    EXPECT_FALSE(json.value(QStringLiteral("allowGet")).toBool());
    EXPECT_TRUE(json.value(QStringLiteral("allowStore")).toBool());
    EXPECT_FALSE(json.value(QStringLiteral("allowMwl")).toBool());
    // This UID is written as "As it is" rather than by a name.
    EXPECT_EQ(json.value(QStringLiteral("preferredTransferSyntax")).toString(), QStringLiteral("As it is"));
    EXPECT_EQ(json.size(), 13);

    bool ok = false;
    const AETitle back = AETitleSerializer::parse(QJsonObject(json), ok, 0);
    ASSERT_TRUE(ok);
    // Only the rights carried by the allow flags come back: 5 | 16 returns as 5.
    EXPECT_EQ(back.rights, 5);
    EXPECT_EQ(back.certificateFileName, title.certificateFileName);
}

TEST(ArchiveCreatorTest, PacksBareNamesAndLeavesNothingOnFailure)
{
    QTemporaryDir folder;
    const QString base = folder.path() + QStringLiteral("/logs");
    writeFile(base + QStringLiteral("/a.log"), "first");
    writeFile(base + QStringLiteral("/sub/b.log"), "second");
    writeFile(base + QStringLiteral("/empty.log"), "");
    const QString archive = folder.path() + QStringLiteral("/out.zip");

    // Members are read relative to base and stored by bare file name, so sub/b.log becomes b.log,
    // and an empty file still gets an entry.
    ASSERT_TRUE(ArchiveCreator::createArchive(
        archive, {QStringLiteral("a.log"), QStringLiteral("sub/b.log"), QStringLiteral("empty.log")}, base));
    EXPECT_EQ(zipEntries(archive), (QStringList{QStringLiteral("a.log"), QStringLiteral("b.log"), QStringLiteral("empty.log")}));

    // An empty list, with a trailing '/' on the base, still writes an archive.
    ASSERT_TRUE(ArchiveCreator::createArchive(archive, {}, base + QLatin1Char('/')));
    EXPECT_TRUE(QFile::exists(archive));

    // One missing member fails the whole call and removes the archive, including the one the
    // previous call left at that path.
    EXPECT_FALSE(ArchiveCreator::createArchive(
        archive, {QStringLiteral("a.log"), QStringLiteral("missing.log"), QStringLiteral("empty.log")}, base));
    EXPECT_FALSE(QFile::exists(archive));
}

TEST(AdminFilesTest, ResolvesOnlyInsideTheRoot)
{
    QTemporaryDir folder;
    const QString root = folder.path() + QStringLiteral("/root");
    QDir().mkpath(root + QStringLiteral("/sub"));
    writeFile(folder.path() + QStringLiteral("/outside"), "x");
    // QFile::link makes symbolic links here: one to a file outside the root, and one to the folder
    // above the root.
    QFile::link(folder.path() + QStringLiteral("/outside"), root + QStringLiteral("/link"));
    QFile::link(folder.path(), root + QStringLiteral("/up"));

    // A new file may be named directly in the root or in an existing subfolder.
    EXPECT_FALSE(AdminFiles::resolveUnder(root + QStringLiteral("/sub/new.crt"), root).isEmpty());
    EXPECT_FALSE(AdminFiles::resolveUnder(root + QStringLiteral("/new.crt"), root).isEmpty());
    // Refused are a .. escape, links that lead out of the root whether to a file or through a
    // folder, the root itself, a file in a missing subfolder, and a path with an embedded NUL.
    for (const QString& path : {root + QStringLiteral("/../outside"), root + QStringLiteral("/link"),
                                root + QStringLiteral("/up/outside"), root + QStringLiteral("/up/new"), root,
                                root + QStringLiteral("/missing/new.crt"), root + QString(QChar(0)) + QStringLiteral("x")})
        EXPECT_TRUE(AdminFiles::resolveUnder(path, root).isEmpty()) << qPrintable(path);

    // Plain names may hold braces, but they may not be empty, "." or "..", or contain either
    // slash.
    for (const char* name : {"a.crt", "{x}.crt"})
        EXPECT_TRUE(AdminFiles::isPlainFileName(QString::fromLatin1(name))) << name;
    for (const char* name : {"", ".", "..", "../a", "a/b", "a\\b"})
        EXPECT_FALSE(AdminFiles::isPlainFileName(QString::fromLatin1(name))) << name;
}

TEST(AdminFilesTest, ReplaceKeepsTheFirstBackup)
{
    QTemporaryDir folder;
    const QString path = folder.path() + QStringLiteral("/key");
    QString error;
    // Three replacements in a row leave the newest content in the file and the first content in
    // .bak, since later replacements keep the existing backup.
    for (const char* content : {"one", "two", "three"})
        ASSERT_TRUE(AdminFiles::replaceFile(path, content, error)) << qPrintable(error);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("three"));
    QFile backup(path + QStringLiteral(".bak"));
    ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
    EXPECT_EQ(backup.readAll(), QByteArray("one"));
    // The parent folder is not created, so a missing one makes the replacement fail.
    EXPECT_FALSE(AdminFiles::replaceFile(folder.path() + QStringLiteral("/missing/key"), "x", error));
}

TEST(ArchiveSerializersTest, SeriesDateTimeAndNumber)
{
    struct Case
    {
        const char* date;
        const char* time;
        const char* number;
        const char* dateTime;
        int expectedNumber;
    };
    // Times keep milliseconds, truncating 123456 to .123. A time in another form, such as "1015"
    // or "10:15:30", or an empty one gives midnight, and an empty or dashed date gives an empty
    // datetime. Numbers are trimmed and read in base 10, "007" as 7 and "-3" as -3, while "A12"
    // and an empty text give 0.
    const Case cases[] = {
        {"20210304", "101530.123456", "007", "2021-03-04 10:15:30.123", 7},
        {"20210304", "101530", " 12 ", "2021-03-04 10:15:30.000", 12},
        {"20210304", "", "A12", "2021-03-04 00:00:00.000", 0},
        {"20210304", "1015", "", "2021-03-04 00:00:00.000", 0},
        {"20210304", "10:15:30", "-3", "2021-03-04 00:00:00.000", -3},
        {"", "101530", "1", "", 1},
        {"2021-03-04", "101530", "1", "", 1},
    };
    for (const Case& c : cases) {
        Series series;
        series.setSeriesDate(QString::fromLatin1(c.date));
        series.setSeriesTime(QString::fromLatin1(c.time));
        series.setSeriesNumber(QString::fromLatin1(c.number));
        const QJsonObject json = SeriesSerializer::serializeSeries(&series, false);
        EXPECT_EQ(json.value(QStringLiteral("datetime")).toString(), QString::fromLatin1(c.dateTime))
            << c.date << " " << c.time;
        EXPECT_EQ(json.value(QStringLiteral("number")), QJsonValue(c.expectedNumber)) << c.number;
    }
}

// The study list is written without building its objects: it must be the
// document the objects make, whatever texts the studies hold.
TEST(ArchiveSerializersTest, StudyListIsTheDocumentOfItsStudies)
{
    // An empty list is exactly the indented document of an empty array.
    EXPECT_EQ(StudySerializer::studyList({}), QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented));

    Study plain;
    plain.setStudyInstanceUid(QStringLiteral("1.2.3"));
    plain.setSeriesCount(1);
    plain.setInstanceCount(1);
    // The full study packs texts that need JSON escaping or special handling: quotes, a backslash,
    // a tab and a newline, non-Latin scripts, a character outside the Basic Multilingual Plane, a
    // lone surrogate and a control character, with the largest int as its instance count.
    Study full;
    full.setStudyInstanceUid(QStringLiteral("1.2.840.113619.2.55.3.604688119.969.1268071029.320"));
    full.setPatientName(QString::fromUtf8("Yamada^Tarou=山田^太郎=やまだ^たろう"));
    full.setPatientId(QStringLiteral("ID \"quoted\" \\ back"));
    full.setPatientSex(QStringLiteral("O"));
    full.setPatientBirthDate(QStringLiteral("19700101"));
    full.setAccessionNumber(QStringLiteral("tab\tnew\nline"));
    full.setStudyDate(QStringLiteral("20261216"));
    full.setStudyTime(QStringLiteral("235959.123456"));
    full.setStudyDescription(QString::fromUtf8("Thorax \xf0\x9f\xab\x81 ") + QChar(0xd800) + QChar(0x1f));
    full.setModalities(QStringLiteral("CT\\MR\\SR"));
    full.setSeriesCount(3);
    full.setInstanceCount(2147483647);
    // plain appears twice, so each repeated entry must be written in its place.
    const QVector<Study*> page{&plain, &full, &plain};
    QJsonArray built;
    for (const Study* study : page)
        built.append(StudySerializer::serializeStudy(study));
    const QByteArray written = StudySerializer::studyList(page);
    // Checks equality byte for byte with QJsonDocument's indented output, and equal values once
    // the text is parsed back.
    EXPECT_EQ(written, QJsonDocument(built).toJson(QJsonDocument::Indented));
    EXPECT_EQ(QJsonDocument::fromJson(written).array(), built);

    // So is a series' list of instances.
    DicomObject first;
    first.setSopInstanceUid(QStringLiteral("1.2.3.4.5"));
    first.setInstanceNumber(QStringLiteral(" 12 "));
    DicomObject second;
    second.setSopInstanceUid(QStringLiteral("1.2.3.4.6"));
    second.setSopClassUid(QStringLiteral("1.2.840.10008.5.1.4.1.1.2"));
    second.setTransferSyntaxUid(QStringLiteral("1.2.840.10008.1.2.4.90"));
    second.setContentDate(QStringLiteral("20261216"));
    second.setContentTime(QString::fromUtf8("23\"59\\ \xc3\xa9"));
    second.setInstanceNumber(QStringLiteral("not a number"));
    const QVector<DicomObject*> objects{&first, &second};
    const QJsonArray objectsBuilt{DicomObjectSerializer::serializeDicomObject(&first),
                                  DicomObjectSerializer::serializeDicomObject(&second)};
    EXPECT_EQ(DicomObjectSerializer::objectList(objects), QJsonDocument(objectsBuilt).toJson(QJsonDocument::Indented));
    // Instance numbers are trimmed, and text that is not a number gives 0.
    EXPECT_EQ(objectsBuilt.at(0).toObject().value(QStringLiteral("number")), QJsonValue(12));
    EXPECT_EQ(objectsBuilt.at(1).toObject().value(QStringLiteral("number")), QJsonValue(0));
    EXPECT_EQ(DicomObjectSerializer::objectList({}), QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented));
}

TEST(ArchiveSerializersTest, EveryKeyPresentWithEmptyTexts)
{
    Study study;
    study.setStudyInstanceUid(QStringLiteral("1.2.3"));
    study.setPatientId(QStringLiteral("P1"));
    study.setModalities(QStringLiteral("CT\\MR"));
    study.setSeriesCount(2);
    study.setInstanceCount(5);
    study.setPhysicianName(QStringLiteral("not written"));
    // Every member appears, empty texts included, while the physician name set above is not
    // written; the patient fields nest in their own object.
    EXPECT_EQ(QJsonDocument(StudySerializer::serializeStudy(&study)).toJson(QJsonDocument::Compact),
              QByteArray(R"({"accessionNumber":"","date":"","description":"","modality":"CT\\MR","objectsCount":5,)"
                         R"("patient":{"dob":"","id":"P1","name":"","sex":""},"seriesCount":2,"time":"","uid":"1.2.3"})"));

    Series series;
    series.setSopClassUids({QStringLiteral("1.2.840.10008.5.1.4.1.1.2"), QStringLiteral("1.2.840.10008.5.1.4.1.1.4")});
    // -1 stored into the unsigned byte status comes back in the JSON as -1.
    series.setUploadStatus(static_cast<quint8>(-1));
    series.setCompressionStatus(2);
    const QJsonObject plain = SeriesSerializer::serializeSeries(&series, false);
    EXPECT_EQ(plain.keys(), (QStringList{"datetime", "description", "framesCount", "modality", "number", "objectsCount",
                                         "sopClassUids", "transferSyntaxUids", "uid"}));
    EXPECT_EQ(plain.value(QStringLiteral("sopClassUids")).toArray().size(), 2);
    // Asking for the status adds one "status" object, making ten members.
    const QJsonObject withStatus = SeriesSerializer::serializeSeries(&series, true);
    EXPECT_EQ(withStatus.size(), 10);
    EXPECT_EQ(withStatus.value(QStringLiteral("status")).toObject(),
              (QJsonObject{{QStringLiteral("uploaded"), -1}, {QStringLiteral("compressed"), 2}}));

    DicomObject object;
    object.setSopInstanceUid(QStringLiteral("1.2.3.4"));
    object.setInstanceNumber(QStringLiteral(" 3"));
    EXPECT_EQ(QJsonDocument(DicomObjectSerializer::serializeDicomObject(&object)).toJson(QJsonDocument::Compact),
              QByteArray(R"({"date":"","number":3,"sopClassUid":"","sopInstanceUid":"1.2.3.4","time":"","transferSyntaxUid":""})"));
}

// One list of `total` entries paged by a "range" header, as every paged
// administration list reads it: the status, the Content-Range, the first
// index and count handed to the search.
TEST(PagedListTest, RangeHeaderToWindowAndAnswer)
{
    struct Case
    {
        const char* range;
        int total;
        int status;
        const char* contentRange;
        const char* acceptRanges;
    };
    const Case cases[] = {
        {"", 3, 200, "items */3", ""},
        {"items=0-1", 3, 206, "items 0-1/3", ""},
        {"items=1-10", 3, 206, "items 1-2/3", ""},
        {"items=2-", 3, 206, "items 2-2/3", ""},
        {"items=-0", 3, 206, "items 0-0/3", ""},
        {"items=-", 3, 200, "items */3", ""},
        {"items=0-", 3, 200, "items */3", ""},
        {"items=5-9", 3, 200, "items 0/3", ""},
        {"", 0, 200, "items 0/0", ""},
        {"items=0-99999999999", 3, 206, "items 0-2/3", ""},
        {"bytes=0-10", 3, 416, "", "items"},
        {"items=5-2", 3, 416, "", ""},
        {"items=a-b", 3, 416, "", ""},
        {"pages=1-2", 3, 416, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        Http::Request request;
        if (*c.range)
            request.headers.addHeader(QStringLiteral("Range"), QString::fromLatin1(c.range));
        AdminRequest::ItemWindow window;
        Http::ResponseData answer;
        // When itemWindow() returns false it has already filled the answer with the refusal, so no
        // page is built.
        if (AdminRequest::itemWindow(request, window, answer)) {
            // The page a search returns for that window.
            QJsonArray page;
            // Summed as qint64 so that a very large count cannot overflow before it is clipped to
            // the total.
            const qint64 end = qMin<qint64>(qint64(window.offset) + window.count, c.total);
            for (qint64 i = window.offset; i < end; ++i)
                page.append(static_cast<int>(i));
            answer = AdminRequest::pagedList(page, window, c.total);
        }
        EXPECT_EQ(static_cast<int>(answer.code), c.status);
        EXPECT_EQ(answer.headers.getHeaderValue(Http::Headers::ContentRange), QString::fromLatin1(c.contentRange));
        EXPECT_EQ(answer.headers.getHeaderValue(QStringLiteral("accept-ranges")), QString::fromLatin1(c.acceptRanges));
    }
}
