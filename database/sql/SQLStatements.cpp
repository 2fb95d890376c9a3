/*
 * Builds SQL text for the data-access classes: next-ID expressions per driver, ORDER BY clauses
 * from fixed sort tables, UID IN-lists of positional placeholders, and WHERE conditions assembled
 * from ParametersFindCommandSQLMapper, one call per entity level. Every condition builder passes
 * the caller's single `values` list through its mapper calls in the same order as their fragments
 * appear in the text, so the caller binds that list in order. The page builders return ID-only
 * queries ending in "LIMIT ? OFFSET ?". They choose joins and MariaDB index hints from which
 * levels have keys. Only names taken from the fixed tables enter the text.
 */
#include "database/sql/SQLStatements.h"

#include "database/sql/ParametersFindCommandSQLMapper.h"
#include "database/sql/SqlDialect.h"

#include <QHash>

#include <functional>

namespace {

// PostgreSQL form: "%1" is filled by the caller through arg() with the sequence name, built once
// and shared by both public next-value methods.
const QString& psqlNextValueStatement()
{
    static const QString text = QStringLiteral("nextval('%1')");
    return text;
}

// MySQL form: inserting NULL into an auto-increment ID lets the server assign the value, so any
// table or sequence name is ignored.
const QString& mysqlNextValueStatement()
{
    static const QString text = QStringLiteral("NULL");
    return text;
}

using SortTable = QHash<QString, QString>;

// Sort names are looked up in lower case, so requests may spell them in any case.
SortTable lowerKeys(std::initializer_list<std::pair<const char*, const char*>> entries)
{
    SortTable table;
    // Keys are lowered once, at the first call of each static table; values keep their case. For
    // example, {"patientId", "PID"} is stored as "patientid" → "PID".
    for (const auto& entry : entries)
        table.insert(QString::fromLatin1(entry.first).toLower(), QString::fromLatin1(entry.second));
    return table;
}

// Patient-level sort names, shared by the MWL and UWL lookups; value() returns an empty QString
// for any name not in the table.
QString retranslateJsonParameterForRp(const QString& name)
{
    static const SortTable table = lowerKeys({{"patientId", "PID"},
                                              {"patientName", "PATIENT_NAME"},
                                              {"patientSex", "PATIENT_SEX"},
                                              {"patientDob", "PATIENT_DOB"},
                                              {"accessionNumber", "ACCESSION_NUMBER"},
                                              {"admissionId", "ADMISSION_ID"}});
    // A request's "PATIENTNAME" is lowered to "patientname" and yields "PATIENT_NAME".
    return table.value(name.toLower());
}

QString retranslateJsonParameterForMwl(const QString& name)
{
    static const SortTable table = lowerKeys({{"modality", "MODALITY"},
                                              {"stationAeTitle", "STATION_AE_TITLE"},
                                              {"startDate", "START_DATE"},
                                              {"stepDescription", "STEP_DESCRIPTION"},
                                              {"physicianName", "PHYSICIAN_NAME"},
                                              {"status", "STEP_STATUS"}});
    // The patient table is consulted first, so a name found there never reaches the MWL table; the
    // MWL table is used only when that lookup gives an empty column.
    const QString column = retranslateJsonParameterForRp(name);
    return column.isEmpty() ? table.value(name.toLower()) : column;
}

QString retranslateJsonParameterForUwl(const QString& name)
{
    static const SortTable table = lowerKeys({{"readinessState", "READINESS_STATE"},
                                              {"status", "STEP_STATUS"},
                                              {"priority", "PRIORITY"},
                                              {"stepDescription", "STEP_DESCRIPTION"},
                                              {"performerName", "PERFORMER_NAME"},
                                              {"performerOrganization", "PERFORMER_ORGANIZATION"},
                                              {"startDate", "START_DATE"},
                                              {"updateDate", "UPDATE_DATE"},
                                              {"finishDate", "FINISH_DATE"}});
    // Same precedence as the MWL lookup: a patient column wins, and the UWL table is only the
    // fallback.
    const QString column = retranslateJsonParameterForRp(name);
    return column.isEmpty() ? table.value(name.toLower()) : column;
}

QString retranslateJsonParameterForStudy(const QString& name)
{
    // The study list has its own names, independent of the patient table: "pid" rather than
    // "patientId", and accession numbers map to the study's own column.
    static const SortTable table = lowerKeys({{"pid", "PID"},
                                              {"patientName", "PATIENT_NAME"},
                                              {"patientSex", "PATIENT_SEX"},
                                              {"patientDob", "PATIENT_DOB"},
                                              {"date", "STUDY_DATE"},
                                              {"modality", "MODALITIES"},
                                              {"accessionNumber", "STUDY_ACCESSION_NUMBER"}});
    return table.value(name.toLower());
}

} // namespace

QString SQLStatements::getNextValueByTableNameStatement(const QString& driverName, const QString& tableName)
{
    // Only an exact match with the MySQL driver name takes the NULL form; any other driver gets
    // the nextval() form.
    if (driverName == SqlDialect::mysqlDriver)
        return mysqlNextValueStatement();
    // For example, table "AE_TITLES" gives "nextval('AE_TITLES_SEQUENCE')".
    return psqlNextValueStatement().arg(tableName + QStringLiteral("_SEQUENCE"));
}

QString SQLStatements::getNextValueBySequenceNameStatement(const QString& driverName, const QString& sequenceName)
{
    if (driverName == SqlDialect::mysqlDriver)
        return mysqlNextValueStatement();
    return psqlNextValueStatement().arg(sequenceName);
}

QString SQLStatements::getStudySortColumn(const QString& sortName)
{
    return retranslateJsonParameterForStudy(sortName);
}

QString SQLStatements::getOrderingStatement(const QString& sortName, bool ascending, OrderType type)
{
    // An empty sort name means no ordering, and the caller appends nothing.
    if (sortName.isEmpty())
        return QString();
    std::function<QString(const QString&)> lookup;
    switch (type) {
    case MwlOrder:
        lookup = retranslateJsonParameterForMwl;
        break;
    case UwlOrder:
        lookup = retranslateJsonParameterForUwl;
        break;
    // StudyOrder and any other value use the study table.
    default:
        lookup = retranslateJsonParameterForStudy;
        break;
    }
    const QString column = lookup(sortName);
    // An unknown name also yields no clause, so text from the request never reaches the SQL.
    if (column.isEmpty())
        return QString();
    // For example, ("startDate", false, MwlOrder) gives "ORDER BY START_DATE DESC".
    return QStringLiteral("ORDER BY %1 %2").arg(column, ascending ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

QString SQLStatements::getAeTitlesStatement()
{
    return QStringLiteral(
        "SELECT ID AS ID, AE_TITLE AS AE_TITLE, DESCRIPTION AS DESCRIPTION, "
        "PREFERRED_TRANSFER_SYNTAX AS TRANSFER_SYNTAX, IP AS IP, PORT AS PORT, "
        "USE_SECURE_PORT AS USE_SECURE_PORT, RIGHTS AS RIGHTS, CERT_FILE_NAME AS CERT_FILE_NAME "
        "FROM AE_TITLES WHERE TITLE_TYPE = :type "
        "GROUP BY ID, AE_TITLE, DESCRIPTION, TRANSFER_SYNTAX, IP, PORT, USE_SECURE_PORT, RIGHTS, CERT_FILE_NAME "
        "ORDER BY ID ASC");
}

// Builds one "?" per UID, and the caller binds exactly `count` values. For example, ImageLevel
// with 3 gives " WHERE d_obj.SOP_INSTANCE_UID IN (?,?,?)". Patient level matches on d_stud.PID.
QString SQLStatements::getFindImagesByUidsCondition(QueryRetrieveLevels level, int count)
{
    QString condition;
    switch (level) {
    case PatientLevel:
        condition = QStringLiteral(" WHERE d_stud.PID IN (%1)");
        break;
    case StudyLevel:
        condition = QStringLiteral(" WHERE d_stud.STUDY_UID IN (%1)");
        break;
    case SeriesLevel:
        condition = QStringLiteral(" WHERE d_ser.SERIES_UID IN (%1)");
        break;
    case ImageLevel:
        condition = QStringLiteral(" WHERE d_obj.SOP_INSTANCE_UID IN (%1)");
        break;
    default:
        // Any other level returns empty before placeholders are built.
        return QString();
    }
    QStringList placeholders;
    for (int i = 0; i < count; ++i)
        placeholders.append(QStringLiteral("?"));
    return condition.arg(placeholders.join(QLatin1Char(',')));
}

QString SQLStatements::getFindStudyCondition(const DicomValuesHolder& holder, QList<QString>& values,
                                             const QString& alias)
{
    // Study keys as a leading WHERE, non-fuzzy, each column prefixed with `alias`.
    return ParametersFindCommandSQLMapper(holder, StudyEntity).keysToSQLConditions(values, true, alias, false);
}

QString SQLStatements::getCountOfStudiesCondition(const DicomValuesHolder& holder, QStringList& values)
{
    // Qualified with the study alias: with the series join, STUDY_ID would
    // otherwise name a column of both tables.
    QString condition =
        ParametersFindCommandSQLMapper(holder, StudyEntity).keysToSQLConditions(values, true, QStringLiteral("d_stud"), false);
    // Prepended, so the JOIN precedes the mapper's WHERE in the caller's FROM clause. Without
    // ModalitiesInStudy the count reads the study table alone.
    if (holder.exists(ModalitiesInStudy))
        condition.prepend(QStringLiteral("INNER JOIN DICOM_SERIES d_ser ON d_stud.ID = d_ser.STUDY_ID "));
    return condition;
}

QString SQLStatements::getFindUPSCondition(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy)
{
    // Unified-step keys come first with WHERE, non-aliased; their values therefore precede the
    // study values in `values`.
    QString condition =
        ParametersFindCommandSQLMapper(holder, UwlEntity).keysToSQLConditions(values, true, QString(), fuzzy);
    // Study keys follow with the flag false, joined to what comes before rather than opening a
    // WHERE.
    condition += ParametersFindCommandSQLMapper(holder, StudyEntity).keysToSQLConditions(values, false, QString(), fuzzy);
    return condition;
}

QString SQLStatements::getFindSPSCondition(const DicomValuesHolder& holder, QList<QString>& values, bool asWhere)
{
    // `asWhere` lets a caller whose statement already has a WHERE append the worklist keys with
    // AND.
    QString condition =
        ParametersFindCommandSQLMapper(holder, MwlEntity).keysToSQLConditions(values, asWhere, QString(), false);
    condition += ParametersFindCommandSQLMapper(holder, StudyEntity).keysToSQLConditions(values, false, QString(), false);
    return condition;
}

QString SQLStatements::getFindWadoCondition(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy,
                                            const QString& studyAlias, const QString& seriesAlias,
                                            const QString& instanceAlias)
{
    QStringList parts;
    const QString study =
        ParametersFindCommandSQLMapper(holder, StudyEntity).keysToSQLConditions(values, true, studyAlias, fuzzy);
    // Each level's WHERE flag is parts.isEmpty(), so only the first level that produced text opens
    // the WHERE. For example, with no study keys the series keys open it and the instance keys
    // follow with AND.
    if (!study.isEmpty())
        parts.append(study);
    const QString series = ParametersFindCommandSQLMapper(holder, SeriesEntity)
                               .keysToSQLConditions(values, parts.isEmpty(), seriesAlias, fuzzy);
    if (!series.isEmpty())
        parts.append(series);
    const QString instance = ParametersFindCommandSQLMapper(holder, ImageEntity)
                                 .keysToSQLConditions(values, parts.isEmpty(), instanceAlias, fuzzy);
    if (!instance.isEmpty())
        parts.append(instance);
    // Joined by spaces; the result is empty when no level has keys.
    return parts.join(QLatin1Char(' '));
}

namespace {

// The study and series conditions of a page, each level's keys under the
// aliases d_stud and d_ser, with one leading WHERE.
QString studyAndSeriesConditions(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy)
{
    const QString study = ParametersFindCommandSQLMapper(holder, StudyEntity)
                              .keysToSQLConditions(values, true, QStringLiteral("d_stud"), fuzzy);
    // The series keys open the WHERE only when the study keys produced nothing.
    return study
           + ParametersFindCommandSQLMapper(holder, SeriesEntity)
                 .keysToSQLConditions(values, study.isEmpty(), QStringLiteral("d_ser"), fuzzy);
}

} // namespace

QString SQLStatements::getSeriesPage(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy)
{
    // Whether instance keys exist decides both the index hint and which probe ends the query.
    const bool instanceKeys = !holder.getKeys(ImageEntity).isEmpty();
    QString text = QStringLiteral("SELECT d_ser.ID AS ID FROM DICOM_SERIES d_ser");
    // The whole archive on MariaDB: the primary key holds the whole rows; the
    // index on the ID alone holds the same order in a fraction of the pages.
    if (SqlDialect::isMysql() && holder.getKeys(StudyEntity).isEmpty() && holder.getKeys(SeriesEntity).isEmpty()
        && !instanceKeys)
        text += QStringLiteral(" FORCE INDEX (DICOM_SERIES_ID_IDX)");
    // The study table is joined only for study keys, so a series-only search reads DICOM_SERIES
    // alone.
    if (!holder.getKeys(StudyEntity).isEmpty())
        text += QStringLiteral(" INNER JOIN DICOM_STUDIES d_stud ON d_stud.ID = d_ser.STUDY_ID");
    const QString conditions = studyAndSeriesConditions(holder, values, fuzzy);
    // The probe that follows always attaches: it opens the WHERE when no keys produced one, or
    // adds AND after them.
    text += conditions + (conditions.isEmpty() ? QStringLiteral(" WHERE ") : QStringLiteral(" AND "));
    // A series is listed with an instance (one that the instance keys
    // match), as the full rows join it with its instances: a page never
    // comes back short while more series match. Scalar probes, because
    // MariaDB turns EXISTS into a scan of every instance.
    if (instanceKeys)
        return text + QStringLiteral("(SELECT 1 FROM DICOM_OBJECTS d_ob WHERE d_ob.SERIES_ID = d_ser.ID")
               + ParametersFindCommandSQLMapper(holder, ImageEntity)
                     .keysToSQLConditions(values, false, QStringLiteral("d_ob"), fuzzy)
               + QStringLiteral(" LIMIT 1) IS NOT NULL ORDER BY d_ser.ID LIMIT ? OFFSET ?");
    // Without instance keys only a series noted as emptied can lack an
    // instance: those few are probed, once for the whole page, and a deep
    // page costs a walk of the series' index instead of a probe of each
    // series passed over.
    return text
           + QStringLiteral("d_ser.ID NOT IN (SELECT e.SERIES_ID FROM DICOM_SERIES_EMPTIED e WHERE (SELECT 1 FROM "
                            "DICOM_OBJECTS e_ob WHERE e_ob.SERIES_ID = e.SERIES_ID LIMIT 1) IS NULL) "
                            "ORDER BY d_ser.ID LIMIT ? OFFSET ?");
}

QString SQLStatements::getInstancePage(const DicomValuesHolder& holder, QList<QString>& values, bool fuzzy)
{
    QString text = QStringLiteral("SELECT d_obj.ID AS ID FROM DICOM_OBJECTS d_obj");
    const bool studyKeys = !holder.getKeys(StudyEntity).isEmpty();
    // The whole archive on MariaDB: the primary key holds the whole rows, so
    // walking it to a deep offset reads every instance passed over (3 s
    // 1,500,000 in); the index on the ID alone holds the same order in a
    // twentieth of the pages.
    if (SqlDialect::isMysql() && !studyKeys && holder.getKeys(SeriesEntity).isEmpty()
        && holder.getKeys(ImageEntity).isEmpty())
        text += QStringLiteral(" FORCE INDEX (DICOM_OBJECTS_ID_IDX)");
    // Series keys need d_ser, and so do study keys, because the study join goes through
    // d_ser.STUDY_ID.
    if (studyKeys || !holder.getKeys(SeriesEntity).isEmpty())
        text += QStringLiteral(" INNER JOIN DICOM_SERIES d_ser ON d_ser.ID = d_obj.SERIES_ID");
    if (studyKeys)
        text += QStringLiteral(" INNER JOIN DICOM_STUDIES d_stud ON d_stud.ID = d_ser.STUDY_ID");
    // Conditions run in study, series, instance order; the instance keys open the WHERE only when
    // neither earlier level did.
    const QString conditions = studyAndSeriesConditions(holder, values, fuzzy);
    text += conditions
            + ParametersFindCommandSQLMapper(holder, ImageEntity)
                  .keysToSQLConditions(values, conditions.isEmpty(), QStringLiteral("d_obj"), fuzzy);
    // The caller binds every entry of `values` first, then the limit, then the offset.
    return text + QStringLiteral(" ORDER BY d_obj.ID LIMIT ? OFFSET ?");
}
