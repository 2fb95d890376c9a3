/*
 * Runs the AE title and schedule data-access calls against the database that SqlConnection opens,
 * and checks the rows through plain SQL. exec and text each open their own SqlConnection, so every
 * statement runs on a fresh connection. The fixture empties AE_TITLES, TASKS_SCHEDULE and
 * SERIES_STATUSES before each test, so ID order and row counts start from nothing. The tests cover
 * round trips of every field, how odd stored values read back, updates and removals of missing
 * IDs, and the extra database-update window that getScheduleItems may append.
 */
#include "core/SqlConnection.h"
#include "database/DAOFacade.h"
#include "database/admin/ScheduleItemDAO.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QSqlQuery>

namespace {

// Returns false when no connection could be opened, as well as when the statement fails.
bool exec(const QString& sql)
{
    SqlConnection c;
    return c.isOpen() && c->exec(sql);
}

// Gives the first column of the first row as text, or "<no row>" when there is no connection, the
// query fails or it returns no row, so a comparison fails with a readable value.
QString text(const QString& sql)
{
    SqlConnection c;
    if (!c.isOpen() || !c->exec(sql) || !c->next())
        return "<no row>";
    return c->value(0).toString();
}

AETitle peer(const QString& title, int rights, AETitleType type = DICOM_PEER)
{
    return AETitle(-1, title, "10.0.0." + QString::number(rights), 104 + rights, rights % 2 == 1, rights, type,
                   "1.2.840.10008.1.2.1", "description of " + title, "cert-" + title + ".pem");
}

class AdminDao : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(exec("DELETE FROM AE_TITLES"));
        ASSERT_TRUE(exec("DELETE FROM TASKS_SCHEDULE"));
        ASSERT_TRUE(exec("DELETE FROM SERIES_STATUSES"));
    }
};

} // namespace

TEST_F(AdminDao, AeTitlesRoundTripWithRightsTypesAndIds)
{
    QVector<int> ids;
    for (int rights = 0; rights < 16; ++rights) {
        int id = 0;
        // insertAETitle reports the new row's ID through id.
        ASSERT_TRUE(DAOFacade::insertAETitle(peer(QString("PEER%1").arg(rights), rights), id));
        ASSERT_GT(id, 0);
        EXPECT_EQ(text(QString("SELECT AE_TITLE FROM AE_TITLES WHERE ID = %1").arg(id)), QString("PEER%1").arg(rights))
            << "the returned ID is the new row's";
        ids.append(id);
    }
    int webId = 0;
    ASSERT_TRUE(DAOFacade::insertAETitle(peer("WEB", 1, WEB_CLIENT), webId));

    QVector<QSharedPointer<AETitle>> titles;
    // Only DICOM_PEER rows come back, so the WEB_CLIENT row is left out and index rights matches
    // the row inserted with those rights.
    ASSERT_TRUE(DAOFacade::getAETitles(titles, DICOM_PEER));
    ASSERT_EQ(titles.size(), 16);
    for (int rights = 0; rights < 16; ++rights) {
        const AETitle& title = *titles[rights];
        SCOPED_TRACE(rights);
        EXPECT_EQ(title.id, ids[rights]) << "ascending ID order";
        EXPECT_EQ(title.aeTitle, QString("PEER%1").arg(rights));
        EXPECT_EQ(title.rights, rights);
        EXPECT_EQ(title.type, DICOM_PEER);
        EXPECT_EQ(title.port, 104 + rights);
        EXPECT_EQ(title.useTlsPort, rights % 2 == 1);
        EXPECT_EQ(title.address, "10.0.0." + QString::number(rights));
        EXPECT_EQ(title.preferredTransferSyntax, "1.2.840.10008.1.2.1");
        EXPECT_EQ(title.description, QString("description of PEER%1").arg(rights));
        EXPECT_TRUE(title.certificateFileName.isEmpty()) << "the insert stores no certificate file name";
        EXPECT_TRUE(title.certificate.isEmpty());
    }
    titles.clear();
    ASSERT_TRUE(DAOFacade::getAETitles(titles, WEB_CLIENT));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0]->id, webId);
    EXPECT_EQ(titles[0]->type, WEB_CLIENT);

    titles.clear();
    // A type with no rows still succeeds and gives an empty list.
    ASSERT_TRUE(DAOFacade::getAETitles(titles, AETitleType(3)));
    EXPECT_TRUE(titles.isEmpty());
}

TEST_F(AdminDao, AeTitleUpdateStoresEveryFieldAndRemoveByIdOnly)
{
    int id = 0;
    ASSERT_TRUE(DAOFacade::insertAETitle(peer("OLD", 1), id));
    // Every field differs from the inserted one, including the type, which is why the record is
    // then looked up as WEB_CLIENT.
    AETitle changed(id, "NEW", "host.example", 11112, true, 15, WEB_CLIENT, "", "new text", "peer.pem");
    ASSERT_TRUE(DAOFacade::updateAETitle(changed));
    QVector<QSharedPointer<AETitle>> titles;
    ASSERT_TRUE(DAOFacade::getAETitles(titles, WEB_CLIENT));
    ASSERT_EQ(titles.size(), 1);
    EXPECT_EQ(titles[0]->aeTitle, "NEW");
    EXPECT_EQ(titles[0]->address, "host.example");
    EXPECT_EQ(titles[0]->port, 11112);
    EXPECT_TRUE(titles[0]->useTlsPort);
    EXPECT_EQ(titles[0]->rights, 15);
    EXPECT_EQ(titles[0]->certificateFileName, "peer.pem");

    AETitle missing;
    missing.id = id + 100;
    // Updating or removing an ID that has no row still reports success and changes nothing.
    EXPECT_TRUE(DAOFacade::updateAETitle(missing));
    EXPECT_TRUE(DAOFacade::removeAETitle(missing));
    EXPECT_EQ(text("SELECT COUNT(*) FROM AE_TITLES"), "1");

    AETitle byId;
    // Only id is set, so removal must find the row by ID alone.
    byId.id = id;
    ASSERT_TRUE(DAOFacade::removeAETitle(byId));
    EXPECT_EQ(text("SELECT COUNT(*) FROM AE_TITLES"), "0");
}

TEST_F(AdminDao, AeTitleStoredFormsReadBackAsTheRecordMeansThem)
{
    // These are stored forms the insert call does not write: a transfer syntax of 'As it is' and
    // USE_SECURE_PORT 2.
    ASSERT_TRUE(exec("INSERT INTO AE_TITLES (AE_TITLE, PREFERRED_TRANSFER_SYNTAX, IP, PORT, USE_SECURE_PORT, RIGHTS, "
                     "TITLE_TYPE) VALUES ('ASIS', 'As it is', 'h', 1, 2, 0, 1)"));
    ASSERT_TRUE(exec("INSERT INTO AE_TITLES (AE_TITLE, PREFERRED_TRANSFER_SYNTAX, IP, PORT, USE_SECURE_PORT, RIGHTS, "
                     "TITLE_TYPE) VALUES ('LOWER', 'as it is', 'h', 1, 0, 0, 1)"));
    QVector<QSharedPointer<AETitle>> titles;
    ASSERT_TRUE(DAOFacade::getAETitles(titles, DICOM_PEER));
    ASSERT_EQ(titles.size(), 2);
    // Exactly 'As it is' reads as an empty syntax while the lower-case form is kept, and a
    // USE_SECURE_PORT of 2 reads as true.
    EXPECT_TRUE(titles[0]->preferredTransferSyntax.isEmpty());
    EXPECT_TRUE(titles[0]->useTlsPort);
    EXPECT_EQ(titles[1]->preferredTransferSyntax, "as it is");
    ASSERT_TRUE(DAOFacade::updateAETitle(*titles[0]));
    // Writing the record back stores the flag as 1.
    EXPECT_EQ(text("SELECT USE_SECURE_PORT FROM AE_TITLES WHERE AE_TITLE = 'ASIS'"), "1");
}

TEST_F(AdminDao, HostileAeTitleTextsAreStoredAsTheyAre)
{
    // Quotes, a statement separator, a backslash and LIKE wildcards must come back unchanged
    // through insert, update and read.
    const QString hostile[] = {"A'; DELETE FROM AE_TITLES; --", "' OR '1'='1", "\\", "%_"};
    for (const QString& value : hostile) {
        int id = 0;
        AETitle title = peer(value, 3);
        title.description = value;
        ASSERT_TRUE(DAOFacade::insertAETitle(title, id));
        title.id = id;
        title.certificateFileName = value;
        ASSERT_TRUE(DAOFacade::updateAETitle(title));
    }
    QVector<QSharedPointer<AETitle>> titles;
    ASSERT_TRUE(DAOFacade::getAETitles(titles, DICOM_PEER));
    ASSERT_EQ(titles.size(), 4);
    for (int i = 0; i < 4; ++i) {
        // Rows return in ID order, which here is the order of the array.
        EXPECT_EQ(titles[i]->aeTitle, hostile[i]);
        EXPECT_EQ(titles[i]->description, hostile[i]);
        EXPECT_EQ(titles[i]->certificateFileName, hostile[i]);
    }
}

TEST_F(AdminDao, ScheduleItemsRoundTripWithTheirTimes)
{
    ScheduleItem item;
    item.taskType = ScheduleItem::CompressionTask;
    item.dayOfWeek = 6;
    // Milliseconds are kept, so 456 must read back.
    item.startTime = QTime(1, 2, 3, 456);
    item.endTime = QTime(23, 59, 0, 0);
    int id = 0;
    ASSERT_TRUE(DAOFacade::insertScheduleItem(item, id));
    ASSERT_GT(id, 0);

    QSharedPointer<ScheduleItem> read;
    ASSERT_TRUE(DAOFacade::getScheduleItem(id, read));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read->id, id);
    EXPECT_EQ(read->taskType, ScheduleItem::CompressionTask);
    EXPECT_EQ(read->dayOfWeek, 6);
    EXPECT_EQ(read->startTime, QTime(1, 2, 3, 456));
    EXPECT_EQ(read->endTime, QTime(23, 59, 0, 0));

    read->taskType = ScheduleItem::RemoveTask;
    read->dayOfWeek = 0;
    read->startTime = QTime(22, 0);
    ASSERT_TRUE(DAOFacade::updateScheduleItem(*read));
    QSharedPointer<ScheduleItem> again;
    ASSERT_TRUE(DAOFacade::getScheduleItem(id, again));
    EXPECT_EQ(again->taskType, ScheduleItem::RemoveTask);
    EXPECT_EQ(again->dayOfWeek, 0);
    EXPECT_EQ(again->startTime, QTime(22, 0));

    QSharedPointer<ScheduleItem> untouched;
    // A missing ID still returns true and leaves the pointer null.
    ASSERT_TRUE(DAOFacade::getScheduleItem(id + 100, untouched));
    EXPECT_TRUE(untouched.isNull());
    ScheduleItem missing;
    missing.id = id + 100;
    EXPECT_TRUE(DAOFacade::updateScheduleItem(missing));
    EXPECT_TRUE(DAOFacade::removeScheduleItem(missing));

    // 255 is written straight into the table, bypassing the DAO, to see how an out-of-range type
    // reads.
    ASSERT_TRUE(exec("UPDATE TASKS_SCHEDULE SET TASK_TYPE = 255"));
    ASSERT_TRUE(DAOFacade::getScheduleItem(id, again));
    EXPECT_EQ(again->taskType, ScheduleItem::NoTask) << "the task type is a signed byte";

    ASSERT_TRUE(DAOFacade::removeScheduleItem(*again));
    EXPECT_EQ(text("SELECT COUNT(*) FROM TASKS_SCHEDULE"), "0");
}

TEST_F(AdminDao, ScheduleListAddsTodaysUpdateWindowOnlyWhileOlderSeriesRemain)
{
    ScheduleItem upload;
    upload.taskType = ScheduleItem::UploadTask;
    upload.dayOfWeek = 2;
    upload.startTime = QTime(3, 0);
    upload.endTime = QTime(4, 0);
    int id = 0;
    ASSERT_TRUE(DAOFacade::insertScheduleItem(upload, id));

    // A current series status row: written with the single-precision 2.11,
    // as the series writers do.
    ASSERT_TRUE(exec("INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, STUDY_UID) VALUES (-1, 'p', '1.9')"));
    // The study's ID read first: on MariaDB a statement that adds series
    // cannot read DICOM_STUDIES, whose modalities its trigger keeps.
    const QString study = text("SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = '1.9'");
    ASSERT_TRUE(exec(QString("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES (%1, '1.9.1')").arg(study)));
    ASSERT_TRUE(exec(QString("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES (%1, '1.9.2')").arg(study)));
    {
        SqlConnection c;
        c->prepare("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, :version FROM DICOM_SERIES WHERE "
                   "SERIES_UID = '1.9.1'");
        c->bindValue(":version", 2.11f);
        ASSERT_TRUE(c->exec());
    }
    QVector<QSharedPointer<ScheduleItem>> items;
    items.append(QSharedPointer<ScheduleItem>::create());
    ASSERT_TRUE(ScheduleItemDAO::getScheduleItems(items));
    ASSERT_EQ(items.size(), 2) << "current series statuses add no window; the vector is appended to";
    EXPECT_EQ(items[1]->id, id);

    // A status with VERSION 2.1 is what makes the update window appear.
    ASSERT_TRUE(exec("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) SELECT ID, 2.1 FROM DICOM_SERIES WHERE "
                     "SERIES_UID = '1.9.2'"));
    items.clear();
    ASSERT_TRUE(ScheduleItemDAO::getScheduleItems(items));
    ASSERT_EQ(items.size(), 2);
    // items was cleared, so index 0 is the stored upload item and index 1 is the window added
    // after it.
    const ScheduleItem& update = *items[1];
    EXPECT_EQ(update.id, -1);
    EXPECT_EQ(update.taskType, ScheduleItem::DatabaseUpdateTask);
    // QDate::dayOfWeek gives 1 for Monday to 7 for Sunday, so on a Wednesday (3) the window's
    // dayOfWeek is 2.
    EXPECT_EQ(update.dayOfWeek, QDate::currentDate().dayOfWeek() - 1);
    EXPECT_EQ(update.startTime, QTime(0, 0));
    EXPECT_EQ(update.endTime, QTime(23, 59));
    EXPECT_EQ(text("SELECT COUNT(*) FROM TASKS_SCHEDULE"), "1") << "the window is not stored";
}
