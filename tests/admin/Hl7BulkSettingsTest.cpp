/*
 * Tests applyHl7BulkSettings, which takes a JSON backup of HL7 host members keyed
 * "hl7/host/<id>/<field>", plus an optional "hl7/host/hostIdStringList", and applies it to
 * HL7Settings and the SETTINGS table. The fixture empties the hl7 rows, reloads the settings
 * singleton and saves hosts 1, 2 and 4. It snapshots their stored rows and their export, and the
 * tests measure each outcome against these snapshots. The cases cover backups that change nothing
 * or only remove hosts, refused backups, a full restore, and decoding of text fields.
 */
#include "support/TestSupport.h"

#include "admin/Hl7BulkSettings.h"
#include "settings/HL7Settings.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QSqlQuery>

namespace {

// Returns false when no connection can be had or the statement fails, so SetUp can assert on it.
bool execSql(const QString& sql)
{
    QSharedPointer<SqlConnection> connection;
    if (!ensureConnection(connection))
        return false;
    QSqlQuery query = connection->query();
    return query.exec(sql);
}

// The SETTINGS rows of the HL7 hosts, as "key=value" lines in key order.
QStringList storedHostRows()
{
    QSharedPointer<SqlConnection> connection;
    // A failed EXPECT is recorded but the function goes on and returns whatever rows were read,
    // possibly none.
    EXPECT_TRUE(ensureConnection(connection));
    QSqlQuery query = connection->query();
    EXPECT_TRUE(query.exec(QStringLiteral("SELECT PARAM, VALUE FROM SETTINGS WHERE PARAM LIKE 'hl7/host/%' ORDER BY PARAM")));
    QStringList rows;
    while (query.next())
        rows << query.value(0).toString() + QLatin1Char('=') + query.value(1).toString();
    return rows;
}

// Only id, port and description vary, so rows of two hosts differ in just those values.
Hl7Host makeHost(int id, unsigned short port = 2575, const QString& description = QStringLiteral("link"))
{
    return Hl7Host(id, true, description, QStringLiteral("PACS"), {QStringLiteral("RIS")}, QStringLiteral("UTF-8"),
                   QStringLiteral("UTF-8"), 0x0B, DEFAULT_END_SEQUENCE, '\r', QStringLiteral("2.5.1"), Hl7Host::Server,
                   QStringLiteral("127.0.0.1"), port, false, true, true, true, false, false, true, true, false, 30);
}

QList<int> hostIds()
{
    QList<int> ids;
    for (const Hl7Host& host : HL7Settings::instance()->getHl7Hosts())
        ids << host.id();
    // Sorted so comparisons do not depend on the order getHl7Hosts returns.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The backup members of the configured hosts, as the settings export gives them.
QJsonObject exportedHosts()
{
    QJsonObject backup;
    const QHash<QString, QVariant> map = HL7Settings::instance()->exportSettingsMap();
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        backup.insert(it.key(), QJsonValue::fromVariant(it.value()));
    return backup;
}

// The members of one host of an export, moved to another id.
QJsonObject hostMembers(const QJsonObject& exported, int from, int to)
{
    QJsonObject members;
    // The trailing slash keeps host 1 from matching "hl7/host/12/..." and leaves out
    // hostIdStringList; with from 1 and to 6, "hl7/host/1/port" becomes "hl7/host/6/port".
    const QString prefix = QStringLiteral("hl7/host/%1/").arg(from);
    for (auto it = exported.constBegin(); it != exported.constEnd(); ++it) {
        if (it.key().startsWith(prefix))
            members.insert(QStringLiteral("hl7/host/%1/").arg(to) + it.key().mid(prefix.size()), it.value());
    }
    return members;
}

class Hl7BulkSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(execSql(QStringLiteral("DELETE FROM SETTINGS WHERE PARAM LIKE 'hl7/%'")));
        // Resetting makes the next instance() load from the table just emptied.
        SettingsSingltoneTemlate<HL7Settings>::resetInstance();
        HL7Settings* hl7 = HL7Settings::instance();
        // saveHost is only called once the loaded settings report they can change.
        ASSERT_TRUE(TestSupport::waitFor([hl7] { return hl7->canChange(); }));
        for (int id : {1, 2, 4})
            ASSERT_TRUE(hl7->saveHost(makeHost(id, static_cast<unsigned short>(2600 + id)), nullptr));
        // Taken after the saves, these are the expected state for later comparisons.
        configured = storedHostRows();
        exported = exportedHosts();
    }
    void TearDown() override { SettingsSingltoneTemlate<HL7Settings>::resetInstance(); }

    QStringList configured;
    QJsonObject exported;
};

} // namespace

TEST_F(Hl7BulkSettingsTest, BackupsWithoutHostFieldsTouchNothingOrOnlyRemove)
{
    struct Case
    {
        const char* what;
        QJsonObject backup;
        QList<int> hostsAfter;
    };
    // A key with no field after the id and a non-HL7 key change nothing; an empty list keeps all
    // hosts; "1, 3" keeps only host 1, accepts the space and adds no host 3.
    const QList<Case> cases{
        {"no host field key", {{"dicom/ae_title", "PACS"}, {"hl7/host/7", true}}, {1, 2, 4}},
        {"an empty id list", {{"hl7/host/hostIdStringList", ""}}, {1, 2, 4}},
        {"ids 1 and 3 only", {{"hl7/host/hostIdStringList", "1, 3"}}, {1}},
    };
    for (const Case& c : cases) {
        // Rebuilds hosts 1, 2 and 4 for each case, since the last case removes two of them.
        SetUp();
        // A preset value shows that success leaves the reason unwritten.
        QString reason = QStringLiteral("untouched");
        EXPECT_TRUE(applyHl7BulkSettings(c.backup, reason)) << c.what;
        EXPECT_EQ(reason, QStringLiteral("untouched")) << c.what;
        EXPECT_EQ(hostIds(), c.hostsAfter) << c.what;
        // Rows are only compared when no host was removed.
        if (c.hostsAfter.size() == 3)
            EXPECT_EQ(storedHostRows(), configured) << c.what;
    }
    // Host 1 kept by the list alone is not rewritten.
    EXPECT_EQ(storedHostRows().filter(QStringLiteral("hl7/host/1/")), configured.filter(QStringLiteral("hl7/host/1/")));
}

TEST_F(Hl7BulkSettingsTest, RefusedBackupNamesTheKeyAndLeavesHostsAsTheyWere)
{
    // Copies host 2 under its own id, without an id list, so each variant below breaks one member.
    QJsonObject withoutOutOru = hostMembers(exported, 2, 2);
    withoutOutOru.remove(QStringLiteral("hl7/host/2/out/oru"));
    QJsonObject portAsText = hostMembers(exported, 2, 2);
    portAsText.insert(QStringLiteral("hl7/host/2/port"), QStringLiteral("2575"));
    QJsonObject portZero = hostMembers(exported, 2, 2);
    portZero.insert(QStringLiteral("hl7/host/2/port"), 0);
    QJsonObject badFlag = hostMembers(exported, 2, 2);
    badFlag.insert(QStringLiteral("hl7/host/2/in/adt"), QStringLiteral("true"));

    struct Case
    {
        const char* what;
        QJsonObject backup;
        QString reason;
    };
    // Each backup is refused and the reason is exactly the offending key; text that looks like a
    // number or a boolean is refused as well.
    const QList<Case> cases{
        {"a piece of the id list is no number", {{"hl7/host/hostIdStringList", "1,x"}}, "hl7/host/hostIdStringList"},
        {"the id list is no text", {{"hl7/host/hostIdStringList", 1}}, "hl7/host/hostIdStringList"},
        {"a host id is no number", {{"hl7/host/abc/enabled", true}}, "hl7/host/abc/enabled"},
        {"a field is missing", withoutOutOru, "hl7/host/2/out/oru"},
        {"the port is text", portAsText, "hl7/host/2/port"},
        {"the port is 0", portZero, "hl7/host/2/port"},
        {"a flag is text", badFlag, "hl7/host/2/in/adt"},
    };
    for (const Case& c : cases) {
        QString reason;
        EXPECT_FALSE(applyHl7BulkSettings(c.backup, reason)) << c.what;
        EXPECT_EQ(reason, c.reason) << c.what;
        // Hosts 1 and 4, which these backups do not name, are still there.
        EXPECT_EQ(storedHostRows(), configured) << c.what;
        EXPECT_EQ(hostIds(), (QList<int>{1, 2, 4})) << c.what;
    }
}

TEST_F(Hl7BulkSettingsTest, RestoringAnExportBringsBackTheSameHosts)
{
    HL7Settings* hl7 = HL7Settings::instance();
    // Removing 2, changing 4 and adding 9 gives the restore something to undo in each direction.
    ASSERT_TRUE(hl7->removeHost(2, nullptr));
    ASSERT_TRUE(hl7->saveHost(makeHost(4, 3000, QStringLiteral("changed")), nullptr));
    ASSERT_TRUE(hl7->saveHost(makeHost(9), nullptr));

    QString reason;
    // The export carries the id list, so host 9 is removed and 2 returns.
    ASSERT_TRUE(applyHl7BulkSettings(exported, reason)) << reason.toStdString();
    EXPECT_EQ(storedHostRows(), configured);
    EXPECT_EQ(hostIds(), (QList<int>{1, 2, 4}));
    // The running group holds the committed hosts, as a fresh load does.
    const QJsonObject running = exportedHosts();
    // The export of the running settings must equal one made after a fresh load from the table.
    SettingsSingltoneTemlate<HL7Settings>::resetInstance();
    ASSERT_TRUE(TestSupport::waitFor([] { return HL7Settings::instance()->canChange(); }));
    EXPECT_EQ(exportedHosts(), running);
}

TEST_F(Hl7BulkSettingsTest, TextFieldsAreDecodedAsTheExportWritesThem)
{
    struct Case
    {
        const char* what;
        QString endByte;
        QString clients;
        QByteArray endBytesAfter;
        QString storedClients;
    };
    // Empty lines of the identifiers are dropped, as the stored row shows.
    const QList<Case> cases{
        {"other end bytes", "0b0d", "A\nB\n\nC", QByteArray("\x0b\x0d"), "hl7/host/6/externalClientsIdentificators=A\nB\nC"},
        {"empty end bytes", "", "", QByteArray("\x1c\x0d"), "hl7/host/6/externalClientsIdentificators="},
    };
    for (const Case& c : cases) {
        // Host 1 is copied as host 6, so its port stays 2601.
        QJsonObject backup = hostMembers(exported, 1, 6);
        backup.insert(QStringLiteral("hl7/host/6/endByte"), c.endByte);
        backup.insert(QStringLiteral("hl7/host/6/externalClientsIdentificators"), c.clients);
        // Listing only 6 removes hosts 1, 2 and 4.
        backup.insert(QStringLiteral("hl7/host/hostIdStringList"), QStringLiteral("6"));
        QString reason;
        ASSERT_TRUE(applyHl7BulkSettings(backup, reason)) << c.what << " " << reason.toStdString();
        ASSERT_EQ(hostIds(), QList<int>{6}) << c.what;
        // first() is only reached after the assertion that exactly one host, id 6, is left.
        const Hl7Host host = HL7Settings::instance()->getHl7Hosts().first();
        EXPECT_EQ(host.endByte(), c.endBytesAfter) << c.what;
        EXPECT_TRUE(storedHostRows().contains(c.storedClients)) << c.what;
        EXPECT_EQ(host.port(), 2601) << c.what;
    }
}
