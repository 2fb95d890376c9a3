/*
 * Tests against the archive database that SqlConnection opens. They check the schema's defaults,
 * uniqueness and cascading deletes, the SOUNDEX function, DAOUtils error handling and the MySQL
 * found-rows total, and ColumnIndex's lookup of result columns by alias. SqlConnection is used
 * through operator-> as a QSqlQuery, and each statement is prepared and then run on that one
 * query, so a later statement replaces the previous result.
 */
#include "core/SqlConnection.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/DAOUtils.h"
#include "database/sql/SqlDialect.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

namespace {

// Prepares and runs one statement on the connection's query and returns exec's result, so a
// statement that fails to prepare also shows as false.
bool run(SqlConnection& c, const QString& sql)
{
    c->prepare(sql);
    return c->exec();
}

// Reads column 0 of the first row as an int. -99 stands for a failed statement or an empty result,
// a value none of the checks expect.
int scalar(SqlConnection& c, const QString& sql)
{
    if (!run(c, sql) || !c->next())
        return -99;
    return c->value(0).toInt();
}

} // namespace

// One study, one series, its status row and one object are chained by ids. This lets the status
// defaults, the version comparison, the unique study UID and the cascade from a study down to
// everything under it all be checked on one small tree.
TEST(ArchiveSchema, NewStatusRowDefaultsAndCascadingDeletes)
{
    SqlConnection c;
    ASSERT_TRUE(c.isOpen());
    ASSERT_TRUE(run(c, "INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, STUDY_UID) VALUES (-1, 'p', '1.2')"));
    const int studyId = scalar(c, "SELECT ID FROM DICOM_STUDIES WHERE STUDY_UID = '1.2'");
    ASSERT_GT(studyId, 0);
    ASSERT_TRUE(run(c, QString("INSERT INTO DICOM_SERIES (STUDY_ID, SERIES_UID) VALUES (%1, '1.2.1')").arg(studyId)));
    const int seriesId = scalar(c, "SELECT ID FROM DICOM_SERIES WHERE SERIES_UID = '1.2.1'");
    c->prepare("INSERT INTO SERIES_STATUSES (SERIES_ID, VERSION) VALUES (:id, :version)");
    c->bindValue(":id", seriesId);
    // The version is bound as a float, as it would be on write; the comparison below binds the
    // same float.
    c->bindValue(":version", 2.11f);
    ASSERT_TRUE(c->exec()) << c->lastError().text().toStdString();
    ASSERT_TRUE(run(c, QString("INSERT INTO DICOM_OBJECTS (SERIES_ID, SOP_INSTANCE_UID, STORAGE_DEVICE_ID) "
                               "VALUES (%1, '1.2.1.1', 1)")
                           .arg(seriesId)));

    // The status row leaves UPLOADED and COMPRESSED to the schema, which must make them 0, and it
    // must fill IMPORT_DATE by itself.
    EXPECT_EQ(scalar(c, "SELECT UPLOADED FROM SERIES_STATUSES"), 0);
    EXPECT_EQ(scalar(c, "SELECT COMPRESSED FROM SERIES_STATUSES"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM SERIES_STATUSES WHERE IMPORT_DATE IS NOT NULL"), 1);
    // Written and compared with the same 2.11f, the stored VERSION must not come back below the
    // bound. That fails if the column keeps the float at a different precision than the bound
    // value.
    c->prepare("SELECT COUNT(*) FROM SERIES_STATUSES WHERE VERSION < :version");
    c->bindValue(":version", 2.11f);
    ASSERT_TRUE(c->exec());
    ASSERT_TRUE(c->next());
    EXPECT_EQ(c->value(0).toInt(), 0) << "a row written with 2.11 must not count as older than 2.11";

    // A second study with the same UID is refused by the schema.
    EXPECT_FALSE(run(c, "INSERT INTO DICOM_STUDIES (PATIENT_ID, PID, STUDY_UID) VALUES (-1, 'q', '1.2')"));

    // Deleting the study must remove its series, their status rows and their objects through the
    // schema's cascades. No DAO code takes part.
    ASSERT_TRUE(run(c, "DELETE FROM DICOM_STUDIES WHERE STUDY_UID = '1.2'"));
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM DICOM_SERIES"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM SERIES_STATUSES"), 0);
    EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM DICOM_OBJECTS"), 0);
}

TEST(ArchiveSchema, SoundexExistsOnBothDialects)
{
    SqlConnection c;
    ASSERT_TRUE(c.isOpen());
    // Robert and Rupert share a SOUNDEX code, so the comparison is true wherever SOUNDEX is
    // defined.
    ASSERT_TRUE(run(c, "SELECT SOUNDEX('Robert') = SOUNDEX('Rupert')"));
    ASSERT_TRUE(c->next());
    EXPECT_TRUE(c->value(0).toBool());
}

TEST(DAOUtils, AbortLogsAndClearsTheQuery)
{
    SqlConnection c;
    ASSERT_TRUE(c.isOpen());
    // A query on a column that does not exist fails and leaves an error on the query for abort to
    // act on.
    ASSERT_FALSE(run(c, "SELECT NO_SUCH_COLUMN FROM DICOM_STUDIES"));
    // With a null message abort leaves the query as it was, so the error text is still there.
    DAOUtils::abort(nullptr, c);
    EXPECT_FALSE(c->lastError().text().isEmpty()) << "a null message leaves the query as it was";
    // With a message the query is logged and cleared, and it is no longer active.
    DAOUtils::abort("Test: Error during testing. Can not execute query", c);
    EXPECT_FALSE(c->isActive());
    // The connection runs the next statement.
    EXPECT_TRUE(run(c, "SELECT COUNT(*) FROM DICOM_STUDIES"));
}

TEST(DAOUtils, FoundRowsGivesTheTotalWithoutLimitOnMysql)
{
    // The test is skipped on any other dialect.
    if (!SqlDialect::isMysql())
        GTEST_SKIP() << "found_rows() is the MySQL form of the paged total";
    SqlConnection c;
    ASSERT_TRUE(c.isOpen());
    // Five studies go in, but the select below returns only two rows because of LIMIT 2.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(run(c, QString("INSERT INTO DICOM_STUDIES (PATIENT_ID, STUDY_UID) VALUES (-1, '9.%1')").arg(i)));
    // SQL_CALC_FOUND_ROWS asks MySQL to count every matching row despite the LIMIT, and
    // getRowCountForMysql then reads that count.
    ASSERT_TRUE(run(c, "SELECT SQL_CALC_FOUND_ROWS ID FROM DICOM_STUDIES LIMIT 2"));
    int total = 0;
    int* totalPointer = &total;
    // The count is written through the pointer: 5, not the 2 rows the page returned.
    EXPECT_TRUE(DAOUtils::getRowCountForMysql(c, totalPointer));
    EXPECT_EQ(total, 5);
}

// The readers find columns by alias whatever case the database reports them
// in (PostgreSQL folds unquoted aliases to lower case, MariaDB keeps them), a
// repeated name reads its first column as QSqlRecord does, and readers of one
// wide row share its column names under their own prefixes.
TEST(ColumnIndex, FindsAliasesAsTheRecordDoes)
{
    // The aliases cover upper case, quoted mixed case, a repeated name and two prefixed IDs next
    // to a plain ID.
    SqlConnection c;
    ASSERT_TRUE(c.isOpen());
    ASSERT_TRUE(run(c, "SELECT 1 AS ST_ID, 2 AS SE_ID, 3 AS \"MixedCase\", 4 AS DUP, 5 AS DUP, 6 AS ID"));
    ASSERT_TRUE(c->next());
    // operator-> gives the connection's QSqlQuery, and the reference lets ColumnIndex read the
    // current record.
    const QSqlQuery& q = *c.operator->();
    // col maps every column of the row. The lines below derive a study reader from col and build a
    // series reader straight from the query, each with its own prefix.
    const ColumnIndex col(q);
    // With prefix "ST_", asking study for "ID" finds ST_ID (value 1), not the plain ID column
    // (value 6). DUP gives -1 because no ST_DUP exists.
    const ColumnIndex study(col, QStringLiteral("ST_"));
    // The prefix is given in lower case, yet "ID" and "Id" both find SE_ID (value 2): prefix and
    // alias are matched case-insensitively.
    const ColumnIndex series(q, QStringLiteral("se_"));
    const struct
    {
        const ColumnIndex& index;
        const char* alias;
        int value;
    } cases[] = {
        {col, "ID", 6},       {col, "id", 6},         {col, "ST_ID", 1},     {col, "mixedcase", 3},
        {col, "MIXEDCASE", 3}, {col, "DUP", 4},        {study, "ID", 1},      {study, "id", 1},
        {series, "ID", 2},    {series, "Id", 2},      {col, "NONE", -1},     {study, "DUP", -1},
    };
    // A found alias must read its own value through toInt. A missing one must give position -1 and
    // an invalid value. For the repeated DUP the first column wins, so the value is 4. After the
    // loop every alias must land where QSqlRecord::indexOf puts it, missing "NONE" included.
    for (const auto& each : cases) {
        const int position = each.index[QString::fromLatin1(each.alias)];
        if (each.value < 0) {
            EXPECT_EQ(position, -1) << each.alias;
            EXPECT_FALSE(each.index.value(q, QString::fromLatin1(each.alias)).isValid()) << each.alias;
        } else {
            EXPECT_EQ(each.index.toInt(q, QString::fromLatin1(each.alias)), each.value) << each.alias;
        }
    }
    // The same positions as the record's own search, alias by alias.
    for (const char* alias : {"ST_ID", "se_id", "MixedCase", "dup", "ID", "NONE"})
        EXPECT_EQ(col[QString::fromLatin1(alias)], q.record().indexOf(QString::fromLatin1(alias))) << alias;
}
