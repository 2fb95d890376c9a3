/*
 * Checks that the SQL text builders give the expected fragments and bound values, most of them
 * under both the MySQL and the PostgreSQL driver. Small helpers pick the driver through an
 * environment variable, build a value holder from key and value pairs, and run the find-command
 * mapper over one key group. The parameterized KeyTranslation fixture runs each case once per
 * dialect and derives the dialect's LIKE fragments. The last test captures Qt log messages to
 * check that reading an absent column stays silent.
 */
#include "core/DatabaseSettings.h"
#include "database/archive/DicomValuesHolder.h"
#include "database/sql/ColumnIndex.h"
#include "database/sql/ParametersFindCommandSQLMapper.h"
#include "database/sql/SQLStatements.h"
#include "database/sql/SqlDialect.h"

#include <gtest/gtest.h>

#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>

#include <ostream>

// Declared inside Qt's namespace so that gtest finds this PrintTo by argument-dependent lookup and
// prints a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

// The variable is set before the settings instance is reset, so whatever builds settings after the
// reset sees the new driver name; an empty name is used to undo it.
void useDriver(const char* name)
{
    qputenv("DB_DRIVER_NAME", name);
    DatabaseSettings::resetInstance();
}

QString conditions(const DicomValuesHolder& holder, KeysEntityType group, QList<QString>& values,
                   const QString& prefix = QString(), bool fuzzy = false, bool asWhere = true)
{
    // The mapper covers only the keys of `group`; `values` gets the bound values in placeholder
    // order, and the defaults mean no column prefix, wildcard rather than SOUNDEX matching, and a
    // leading WHERE.
    return ParametersFindCommandSQLMapper(holder, group).keysToSQLConditions(values, asWhere, prefix, fuzzy);
}

DicomValuesHolder holderOf(std::initializer_list<std::pair<KeysDicom, QVariant>> entries)
{
    // Each pair is set in list order on a fresh holder.
    DicomValuesHolder holder;
    for (const auto& entry : entries)
        holder.setValue(entry.first, entry.second);
    return holder;
}

} // namespace

TEST(SQLStatements, NextValueExpressions)
{
    using namespace SQLStatements;
    EXPECT_EQ(getNextValueByTableNameStatement("QPSQL", "AE_TITLES"), QStringLiteral("nextval('AE_TITLES_SEQUENCE')"));
    EXPECT_EQ(getNextValueByTableNameStatement("QMYSQL", "AE_TITLES"), QStringLiteral("NULL"));
    // A lower-case driver name is not taken for MySQL and gets the sequence form, so the name
    // comparison is case-sensitive.
    EXPECT_EQ(getNextValueByTableNameStatement("qmysql", "AE_TITLES"), QStringLiteral("nextval('AE_TITLES_SEQUENCE')"));
    EXPECT_EQ(getNextValueBySequenceNameStatement("QPSQL", "DICOM_UPS_SEQUENCE"),
              QStringLiteral("nextval('DICOM_UPS_SEQUENCE')"));
    EXPECT_EQ(getNextValueBySequenceNameStatement("QMYSQL", "DICOM_UPS_SEQUENCE"), QStringLiteral("NULL"));
}

// Only known sort names map to columns, and the mapping depends on the list type: "patientId" is
// known for worklists but not studies. Unknown names, raw column names and statement text all give
// an empty clause. An out-of-range type still maps "date".
TEST(SQLStatements, OrderingComesOnlyFromTheAllowedNames)
{
    using namespace SQLStatements;
    const struct {
        const char* name;
        bool ascending;
        OrderType type;
        const char* expected;
    } cases[] = {
        {"PatientName", false, StudyOrder, "ORDER BY PATIENT_NAME DESC"},
        {"patientId", true, StudyOrder, ""},
        {"patientId", true, MwlOrder, "ORDER BY PID ASC"},
        {"pid", true, StudyOrder, "ORDER BY PID ASC"},
        {"modality", true, StudyOrder, "ORDER BY MODALITIES ASC"},
        {"modality", true, MwlOrder, "ORDER BY MODALITY ASC"},
        {"status", true, MwlOrder, "ORDER BY STEP_STATUS ASC"},
        {"status", false, UwlOrder, "ORDER BY STEP_STATUS DESC"},
        {"admissionId", true, MwlOrder, "ORDER BY ADMISSION_ID ASC"},
        {"admissionId", true, UwlOrder, "ORDER BY ADMISSION_ID ASC"},
        {"finishDate", true, UwlOrder, "ORDER BY FINISH_DATE ASC"},
        {"", true, StudyOrder, ""},
        {"PID; DROP TABLE DICOM_STUDIES", true, StudyOrder, ""},
        {"PATIENT_NAME", true, StudyOrder, ""},
        {"date", true, static_cast<OrderType>(9), "ORDER BY STUDY_DATE ASC"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(getOrderingStatement(c.name, c.ascending, c.type), QString::fromUtf8(c.expected)) << c.name;
}

TEST(SQLStatements, UidListConditions)
{
    using namespace SQLStatements;
    EXPECT_EQ(getFindImagesByUidsCondition(SeriesLevel, 3), QStringLiteral(" WHERE d_ser.SERIES_UID IN (?,?,?)"));
    EXPECT_EQ(getFindImagesByUidsCondition(StudyLevel, 1), QStringLiteral(" WHERE d_stud.STUDY_UID IN (?)"));
    EXPECT_EQ(getFindImagesByUidsCondition(ImageLevel, 2), QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID IN (?,?)"));
    // A count of zero still gives the clause, with empty parentheses; only an unknown level gives
    // an empty string.
    EXPECT_EQ(getFindImagesByUidsCondition(StudyLevel, 0), QStringLiteral(" WHERE d_stud.STUDY_UID IN ()"));
    EXPECT_EQ(getFindImagesByUidsCondition(PatientLevel, 2), QStringLiteral(" WHERE d_stud.PID IN (?,?)"));
    EXPECT_EQ(getFindImagesByUidsCondition(UnknownLevel, 4), QString());
}

TEST(SqlDialect, EscapeLikeMakesWildcardsLiteral)
{
    // '!' is the ESCAPE character of the LIKE fragments, so '%' becomes "!%", '_' becomes "!_" and
    // '!' itself becomes "!!". The backslash and the quote pass through unchanged.
    EXPECT_EQ(SqlDialect::escapeLike(QStringLiteral("a%b_c!d\\e'f")), QStringLiteral("a!%b!_c!!d\\e'f"));
}

class KeyTranslation : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override { useDriver(GetParam()); }
    // Clears the driver again so that tests after this suite do not inherit the dialect.
    void TearDown() override { useDriver(""); }
    bool mysql() const { return QByteArray(GetParam()) == "QMYSQL"; }
    // ILIKE makes PostgreSQL's match case-insensitive, while MySQL's LIKE uses the column's
    // collation.
    QString like() const { return mysql() ? QStringLiteral(" LIKE ? ESCAPE '!'") : QStringLiteral(" ILIKE ? ESCAPE '!'"); }
    // Patient IDs compare with regard to case.
    QString exactLike() const
    {
        return mysql() ? QStringLiteral(" COLLATE utf8mb4_bin LIKE ? ESCAPE '!'") : QStringLiteral(" LIKE ? ESCAPE '!'");
    }
};

TEST_P(KeyTranslation, EmptyGroupGivesNothing)
{
    QList<QString> values;
    // A key the study group does not handle gives an empty string, not a bare " WHERE ", and binds
    // nothing.
    EXPECT_EQ(conditions(holderOf({{ReferringPhysicianName, "x"}}), StudyEntity, values), QString());
    EXPECT_TRUE(values.isEmpty());
}

TEST_P(KeyTranslation, TextKeysWithPrefixAndWildcards)
{
    QList<QString> values;
    const auto holder = holderOf({{PatientName, "SMITH*"}, {PatientID, "AB*"}});
    // PatientID comes before PatientName, and '*' is bound as '%'.
    EXPECT_EQ(conditions(holder, StudyEntity, values, "d_stud"),
              " WHERE d_stud.PID" + exactLike() + " AND (d_stud.PATIENT_NAME" + like() + " AND d_stud.PATIENT_NAME"
                  + (mysql() ? " REGEXP ?" : " ~* ?") + ")");
    // A person name: its first group's literal prefix, then the whole name
    // group by group.
    EXPECT_EQ(values, (QList<QString>{"AB%", "SMITH%", "^SMITH[^=]*[ ^]*(=[^=]*)*$"}));

    values.clear();
    // With fuzzy matching the name becomes a SOUNDEX comparison without the column prefix, and its
    // raw value "SMITH*" is bound unchanged.
    EXPECT_EQ(conditions(holder, StudyEntity, values, "d_stud", true),
              " WHERE d_stud.PID" + exactLike() + " AND SOUNDEX(PATIENT_NAME) = SOUNDEX(?)");
    EXPECT_EQ(values, (QList<QString>{"AB%", "SMITH*"}));

    values.clear();
    // With asWhere false only the bound values are checked: every '*' becomes '%' and '?' becomes
    // '_'.
    conditions(holderOf({{PatientID, "*A*B*"}, {StudyDescription, "A?C"}}), StudyEntity, values, QString(), false,
               false);
    EXPECT_EQ(values, (QList<QString>{"%A%B%", "A_C"}));
}

TEST_P(KeyTranslation, OutsideTextIsEscapedNeverSql)
{
    const char* hostile[] = {"O'Brien", "a\\b", "100%", "a_b", "x' OR '1'='1", "'; DROP TABLE DICOM_STUDIES; --",
                             "!", "\"quoted\""};
    for (const char* text : hostile) {
        QList<QString> values;
        const QString sql = conditions(holderOf({{PatientID, text}}), StudyEntity, values);
        // Every input gives the same statement text; only the bound value changes, so quotes and
        // statement fragments never reach the SQL.
        EXPECT_EQ(sql, " WHERE PID" + exactLike()) << text;
        ASSERT_EQ(values.size(), 1);
        EXPECT_EQ(values.first(), SqlDialect::escapeLike(QString::fromUtf8(text))) << text;
    }
}

TEST_P(KeyTranslation, DateAndTimeRanges)
{
    // Compared as text behind a check that the stored value is a valid date
    // or time, so that no stored text can make the statement fail.
    const QString valid = mysql() ? " REGEXP '" : " ~ '";
    const QString date = "(STUDY_DATE" + valid;
    const struct {
        const char* value;
        QString tail;
        QList<QString> bound;
    } cases[] = {
        {"20200101", "' AND STUDY_DATE = ?)", {"20200101"}},
        {"20200101-20201231", "' AND STUDY_DATE BETWEEN ? AND ?)", {"20200101", "20201231"}},
        {"20200101-", "' AND STUDY_DATE >= ?)", {"20200101"}},
        {"-20201231", "' AND STUDY_DATE <= ?)", {"20201231"}},
        {"-", "')", {}},
        {"2020", "' AND STUDY_DATE = ?)", {"2020"}},
    };
    for (const auto& c : cases) {
        QList<QString> values;
        // Each case gives a valid-value check followed by a comparison chosen by where the dash
        // sits: "a-b" gives BETWEEN, "a-" gives >=, "-b" gives <=, and no dash gives =. A lone "-"
        // keeps only the check and binds nothing.
        const QString sql = conditions(holderOf({{StudyDate, c.value}}), StudyEntity, values, "stud");
        EXPECT_TRUE(sql.startsWith(" WHERE " + date)) << sql.toStdString();
        EXPECT_TRUE(sql.endsWith(c.tail)) << c.value << ": " << sql.toStdString();
        EXPECT_EQ(values, c.bound) << c.value;
    }

    QList<QString> values;
    // The fraction ".123" is dropped and the upper bound "1130" is right-padded with zeros to
    // "113000".
    const QString sql = conditions(holderOf({{StudyTime, "101500.123-1130"}}), StudyEntity, values);
    EXPECT_TRUE(sql.startsWith(" WHERE (SUBSTR(STUDY_TIME, 1, 6)" + valid)) << sql.toStdString();
    EXPECT_TRUE(sql.endsWith("' AND RPAD(SUBSTR(SUBSTR(STUDY_TIME, 1, 6), 1, 6), 6, '0') BETWEEN ? AND ?)"))
        << sql.toStdString();
    EXPECT_EQ(values, (QList<QString>{"101500", "113000"}));
}

TEST_P(KeyTranslation, ModalitiesInStudyAndScheduledModality)
{
    QList<QString> values;
    // The value "CT\MR*" splits on the backslash, the trailing '*' is dropped from "MR*", and each
    // code gets its own placeholder.
    EXPECT_EQ(conditions(holderOf({{ModalitiesInStudy, "CT\\MR*"}}), StudyEntity, values, "stud"),
              QStringLiteral(" WHERE SERIES_MODALITY IN (?, ?)"));
    EXPECT_EQ(values, (QList<QString>{"CT", "MR"}));

    // A list with an empty first code, or an empty value, gives a bare " WHERE " with no values.
    for (const char* bad : {"\\CT", ""}) {
        values.clear();
        EXPECT_EQ(conditions(holderOf({{ModalitiesInStudy, bad}}), StudyEntity, values),
                  QStringLiteral(" WHERE "))
            << bad;
        EXPECT_TRUE(values.isEmpty());
    }

    values.clear();
    // '|' splits the scheduled modality into ORed LIKE terms, and "M_" is escaped to "M!_".
    EXPECT_EQ(conditions(holderOf({{ScheduledModality, "CT|M_"}}), MwlEntity, values),
              " WHERE (MODALITY" + like() + " OR MODALITY" + like() + ")");
    EXPECT_EQ(values, (QList<QString>{"CT", "M!_"}));
}

TEST_P(KeyTranslation, IntegerKeys)
{
    QList<QString> values;
    EXPECT_EQ(conditions(holderOf({{BitsAllocated, "8"}}), ImageEntity, values, "d_obj"),
              QStringLiteral(" WHERE d_obj.BITS_ALLOCATED = ?"));
    EXPECT_EQ(values, (QList<QString>{"8"}));
    values.clear();
    // "8a" is not a whole number, so the key is left out entirely.
    EXPECT_EQ(conditions(holderOf({{BitsAllocated, "8a"}}), ImageEntity, values), QStringLiteral(" WHERE "));
    EXPECT_TRUE(values.isEmpty());
    values.clear();
    // The holder takes an integer here rather than text.
    EXPECT_EQ(conditions(holderOf({{SeriesRecordID, 12}}), ImageEntity, values), QStringLiteral(" WHERE SERIES_ID = ?"));
}

TEST_P(KeyTranslation, KeysAreEmittedInAscendingOrder)
{
    DicomValuesHolder holder;
    // The keys are set in the opposite order to the one expected below, so the output order comes
    // from the keys, not from insertion.
    holder.setValue(InstitutionName, "i");
    holder.setValue(AccessionNumber, "a");
    holder.setValue(PatientID, "p");
    QList<QString> values;
    EXPECT_EQ(conditions(holder, StudyEntity, values),
              " WHERE PID" + exactLike() + " AND STUDY_ACCESSION_NUMBER" + like() + " AND INSTITUTION_NAME" + like());
    EXPECT_EQ(values, (QList<QString>{"p", "a", "i"}));
}

TEST_P(KeyTranslation, CombinedBuilders)
{
    QList<QString> values;
    // The three aliases prefix the study, series and object columns; combining two parts leaves a
    // double space before AND.
    EXPECT_EQ(SQLStatements::getFindWadoCondition(holderOf({{SOPInstanceUID, "1.2"}}), values, false, "s", "r", "o"),
              " WHERE o.SOP_INSTANCE_UID" + like());
    values.clear();
    EXPECT_EQ(SQLStatements::getFindWadoCondition(holderOf({{PatientID, "p"}, {SOPInstanceUID, "1.2"}}), values,
                                                  false, "s", "r", "o"),
              " WHERE s.PID" + exactLike() + "  AND o.SOP_INSTANCE_UID" + like());
    values.clear();
    EXPECT_EQ(SQLStatements::getFindWadoCondition(DicomValuesHolder(), values, false, "s", "r", "o"), QString());

    QStringList countValues;
    // The modality key adds the series join in front of the WHERE, and its two codes are bound
    // after the patient ID.
    EXPECT_EQ(SQLStatements::getCountOfStudiesCondition(holderOf({{PatientID, "A*"}, {ModalitiesInStudy, "CT\\MR"}}),
                                                        countValues),
              "INNER JOIN DICOM_SERIES d_ser ON d_stud.ID = d_ser.STUDY_ID  WHERE d_stud.PID" + exactLike()
                  + " AND SERIES_MODALITY IN (?, ?)");
    EXPECT_EQ(countValues, (QStringList{"A%", "CT", "MR"}));

    values.clear();
    // Passing true gives a leading " AND" instead of " WHERE".
    EXPECT_EQ(SQLStatements::getFindSPSCondition(holderOf({{PatientID, "p"}}), values, true),
              " AND PID" + exactLike());
    values.clear();
    EXPECT_EQ(SQLStatements::getFindUPSCondition(holderOf({{ProcedureStepState, "SCHEDULED"}, {PatientID, "p"}}),
                                                 values, false),
              " WHERE STEP_STATUS" + like() + " AND PID" + exactLike());
}

// Every TEST_P of KeyTranslation runs once under each driver name.
INSTANTIATE_TEST_SUITE_P(Dialects, KeyTranslation, ::testing::Values("QMYSQL", "QPSQL"));

namespace {
QStringList g_messages;
void collectMessage(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Stores every message text, whatever its type, in g_messages.
    g_messages << message;
}
} // namespace

// Readers shared by several selects ask for columns that only some of them
// have; such a column reads as invalid and logs nothing (the store path reads
// rows of that kind for every instance).
TEST(ColumnIndex, AbsentColumnReadsInvalidWithoutAWarning)
{
    QSqlQuery query;
    const ColumnIndex plain(query);
    const ColumnIndex prefixed(query, QStringLiteral("SE_"));
    g_messages.clear();
    // Installing the handler returns the previous one, which is put back right after the two
    // reads, so only their messages are collected.
    const QtMessageHandler previous = qInstallMessageHandler(collectMessage);
    const QVariant absent = plain.value(query, QStringLiteral("IMAGES_COUNT"));
    // An absent column read as an integer gives 0.
    const int count = prefixed.toInt(query, QStringLiteral("IMAGES_COUNT"));
    qInstallMessageHandler(previous);
    EXPECT_FALSE(absent.isValid());
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(g_messages.isEmpty()) << g_messages.join(QLatin1Char('\n')).toStdString();
}
