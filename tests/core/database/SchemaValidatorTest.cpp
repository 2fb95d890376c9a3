/*
 * Checks that schema validation passes only when the VERSION table holds exactly the expected
 * version string, and that a missing VERSION table fails at the table probe before any version
 * comparison. Before each test the fixture opens a log in a temporary directory, so assertions can
 * search what the validator and the DAOs wrote. TearDown puts back the single "2.11.1" row so that
 * later tests see a valid schema. A last test checks that the archive statistics of an empty
 * archive come back as zeros.
 */
#include "core/Log.h"
#include "core/SchemaValidator.h"
#include "core/TablesDAO.h"
#include "support/TestSupport.h"

#include <QSqlError>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class SchemaValidatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Log::setForceConsoleOutput(false);
        Log::setLevel(Log::TRACE);
        // The log file goes to m_logDir so that logText() can search it; if it cannot be opened,
        // the test stops before its body runs.
        ASSERT_TRUE(Log::open(m_logDir.path() + "/schema_%1.log", "yyyy-MM-dd"));
    }
    void TearDown() override
    {
        // This runs after every test, including the one that drops and recreates VERSION, so the
        // table must exist again by the time it runs.
        setVersionRows({"2.11.1"});
        Log::close();
    }

    // Plain execution: PostgreSQL cannot prepare DDL.
    static void run(const QString& sql)
    {
        SqlConnection c;
        QSqlQuery q = c.query();
        ASSERT_TRUE(q.exec(sql)) << q.lastError().text().toStdString();
    }

    // Replaces the whole table content, and an empty list leaves VERSION with no rows. Each value
    // is bound as a parameter, so the trailing space of "2.11.1 " is stored as it is.
    static void setVersionRows(const QStringList& values)
    {
        run("DELETE FROM VERSION");
        for (const QString& v : values) {
            QSqlQuery q;
            ASSERT_TRUE(executeSql("INSERT INTO VERSION (CURRENT_VALUE) VALUES (?)", "insert version",
                                   std::vector<QVariant>{v}, q, nullptr, -1, LogRanks::storage));
        }
    }

    QString logText() const { return TestSupport::readFile(Log::currentFilePath()); }

    QTemporaryDir m_logDir;
};

const char* const mismatch = "The version of database and executable do not match.";

TEST_F(SchemaValidatorTest, OnlyTheExactVersionPasses)
{
    struct Case { QStringList rows; bool valid; };
    // Each near miss must fail: an older patch, an extra component, a trailing space, a shorter
    // string and no row at all. Only the exact string passes.
    const Case cases[] = {
        {{"2.11.1"}, true},
        {{"2.11.0"}, false},
        {{"2.11.1.0"}, false},
        {{"2.11.1 "}, false},
        {{"2.11"}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        setVersionRows(c.rows);
        EXPECT_EQ(SchemaValidator::isSchemaValid(nullptr), c.valid) << c.rows.join(",").toStdString();
    }
    // At least one failing case logged the mismatch text, and the version query was traced.
    EXPECT_TRUE(logText().contains(mismatch));
    EXPECT_TRUE(logText().contains("DAOUtils: Selecting version"));
}

TEST_F(SchemaValidatorTest, MissingVersionTableFailsAtTheProbe)
{
    run("DROP TABLE VERSION");
    EXPECT_FALSE(SchemaValidator::isSchemaValid(nullptr));
    EXPECT_TRUE(logText().contains("TablesDAO: Error during checking schema tables. Can not execute query ("));
    // The probe failure ends validation, so no version comparison and no mismatch message may
    // follow it.
    EXPECT_FALSE(logText().contains(mismatch));
    // Recreates the table so that TearDown can refill it.
    run("CREATE TABLE VERSION (CURRENT_VALUE VARCHAR(32) NOT NULL)");
}

} // namespace

namespace {

TEST(TablesDAOTest, StatisticsOfAnEmptyArchiveAreZeros)
{
    // Seeded with -1 so that a count the call leaves unwritten fails the check instead of passing
    // by chance.
    qint64 counts[6] = {-1, -1, -1, -1, -1, -1};
    ASSERT_TRUE(TablesDAO::getStatistic(counts[0], counts[1], counts[2], counts[3], counts[4], counts[5], nullptr));
    for (qint64 c : counts)
        EXPECT_EQ(c, 0);
}

} // namespace
