#include "database/sql/ParametersFindCommandSQLMapper.h"

#include "core/Log.h"
#include "database/sql/SqlDialect.h"

#include <QStringList>

namespace {

// Case-insensitive unless `exact`: MariaDB's columns use a case-insensitive
// collation, so an exact match names the binary one.
QString likeCondition(const QString& column, bool exact = false)
{
    QString op;
    if (SqlDialect::isMysql())
        op = exact ? QStringLiteral("%1 COLLATE utf8mb4_bin LIKE %2") : QStringLiteral("%1 LIKE %2");
    else
        op = exact ? QStringLiteral("%1 LIKE %2") : QStringLiteral("%1 ILIKE %2");
    return op.arg(column, QStringLiteral("?")) + SqlDialect::likeEscapeClause;
}

// The LIKE pattern of a DICOM value: "*" is any run of characters and "?" any
// one character; everything else matches literally.
QString toLikePattern(const QString& text)
{
    QString pattern = SqlDialect::escapeLike(text);
    pattern.replace(QLatin1Char('*'), QLatin1Char('%'));
    pattern.replace(QLatin1Char('?'), QLatin1Char('_'));
    return pattern;
}

// The text up to the first ".": DICOM times may carry a fraction that the
// comparison does not read.
QString toDateFormat(const QString& text)
{
    const int dot = text.indexOf(QLatin1Char('.'));
    return dot < 0 ? text : text.left(dot);
}

// Dates and times are stored as the text a peer sent, and not every peer
// sends a valid one ("20240231", "10:10:10", "2024", spaces). A conversion
// in SQL fails the whole statement on such a row under PostgreSQL and guesses
// under MariaDB, so the columns are compared as text: YYYYMMDD, and HHMMSS
// with a short time padded by zeros, sort as the dates and times do. A row
// whose value is not a valid date or time matches no date or time condition.
// The patterns use no backslash: the two databases read one differently in
// a literal.
const char* const validDatePattern =
    "^[0-9]{4}((0[13578]|1[02])(0[1-9]|[12][0-9]|3[01])|(0[469]|11)(0[1-9]|[12][0-9]|30)|02(0[1-9]|1[0-9]|2[0-8]))$"
    "|^([0-9]{2}(0[48]|[2468][048]|[13579][26])|([02468][048]|[13579][26])00)0229$";
const char* const validTimePattern = "^([01][0-9]|2[0-3])([0-5][0-9](([0-5][0-9]|60)([.][0-9]{1,6})?)?)?$";

QString matchesPattern(const QString& column, const char* pattern)
{
    const QString op = SqlDialect::isMysql() ? QStringLiteral("%1 REGEXP '%2'") : QStringLiteral("%1 ~ '%2'");
    return op.arg(column, QLatin1String(pattern));
}

// A bound of a time query in the compared form: hours, minutes and seconds,
// the missing ones zero.
QString normalisedTime(const QString& text)
{
    const QString time = toDateFormat(text);
    return time.size() < 6 ? time.leftJustified(6, QLatin1Char('0')) : time.left(6);
}

QString dateToCondition(KeysDicom key, const QString& value, QList<QString>& values, bool isTime)
{
    const QString column = ParametersFindCommandSQLMapper::keyToColumnName(key);
    // The bare date column keeps the study date index usable.
    const QString compared = isTime ? QStringLiteral("RPAD(SUBSTR(%1, 1, 6), 6, '0')").arg(column) : column;
    const auto bound = [isTime](const QString& text) { return isTime ? normalisedTime(text) : toDateFormat(text); };

    QString condition = QLatin1Char('(') + matchesPattern(column, isTime ? validTimePattern : validDatePattern);
    const int dash = value.indexOf(QLatin1Char('-'));
    const QString from = dash < 0 ? value : value.left(dash);
    const QString to = dash < 0 ? QString() : value.mid(dash + 1);
    if (dash < 0) {
        values.append(bound(from));
        condition += QStringLiteral(" AND ") + compared + QStringLiteral(" = ?");
    } else if (!from.isEmpty() && !to.isEmpty()) {
        values.append(bound(from));
        values.append(bound(to));
        condition += QStringLiteral(" AND ") + compared + QStringLiteral(" BETWEEN ? AND ?");
    } else if (!from.isEmpty()) {
        values.append(bound(from));
        condition += QStringLiteral(" AND ") + compared + QStringLiteral(" >= ?");
    } else if (!to.isEmpty()) {
        values.append(bound(to));
        condition += QStringLiteral(" AND ") + compared + QStringLiteral(" <= ?");
    }
    // A lone "-" bounds nothing: every valid value matches.
    return condition + QLatin1Char(')');
}

// Text keys whose columns hold integers (series and instance numbers): the
// pattern match needs the column as text on PostgreSQL, while MySQL converts
// on its own.
bool isNumericTextColumn(KeysDicom key)
{
    return key == SeriesNumber || key == InstanceNumber;
}

// Patient IDs match case-sensitively: "ab1" and "AB1" are two patients.
bool isPatientIdKey(KeysDicom key)
{
    return key == PatientID || key == WorklistPatientID || key == WorklistPid;
}

// Keys whose value may be a list of UIDs: a backslash separates the values,
// and a row matches when its UID is one of them.
bool isUidListKey(KeysDicom key)
{
    return key == StudyInstanceUID || key == SeriesInstanceUID || key == SOPInstanceUID || key == SOPClassUID;
}

bool isPersonNameKey(KeysDicom key)
{
    return key == PatientName || key == ReferringPhysicianName || key == WorklistPatientName
           || key == ScheduledPerformingPhysicianName || key == HumanPerformerName;
}

// A person name is matched group by group (alphabetic, ideographic,
// phonetic, split by "="): a group the key leaves out or leaves empty
// matches any value, a group the key names must match the stored group whole,
// with "*" and "?" standing for characters inside that group only. Empty
// trailing groups, and trailing "^" or blanks of a group, are insignificant
// on either side. The result is a regular expression over the whole stored
// value that PostgreSQL's and MariaDB's engines read alike: literal
// characters other than letters and digits are escaped by a backslash.
QString personNamePattern(const QString& key)
{
    QStringList groups = key.split(QLatin1Char('='));
    for (QString& group : groups) {
        while (group.endsWith(QLatin1Char('^')) || group.endsWith(QLatin1Char(' ')))
            group.chop(1);
    }
    while (groups.size() > 1 && groups.last().isEmpty())
        groups.removeLast();
    const QString anyGroup = QStringLiteral("[^=]*");
    QString pattern = QStringLiteral("^");
    for (int g = 0; g < groups.size(); ++g) {
        if (g > 0)
            pattern += QLatin1Char('=');
        const QString& group = groups.at(g);
        if (group.isEmpty()) {
            pattern += anyGroup;
            continue;
        }
        for (const QChar c : group) {
            if (c == QLatin1Char('*'))
                pattern += anyGroup;
            else if (c == QLatin1Char('?'))
                pattern += QStringLiteral("[^=]");
            else if (c.unicode() < 0x80 && !c.isLetterOrNumber())
                pattern += QLatin1Char('\\') + c;
            else
                pattern += c;
        }
        pattern += QStringLiteral("[ ^]*");
    }
    return pattern + QStringLiteral("(=[^=]*)*$");
}

QString personNameCondition(const QString& column, const QString& key, QList<QString>& values)
{
    // Case-insensitive, as the other text keys: MariaDB's columns have a
    // case-insensitive collation, PostgreSQL needs the operator's own form.
    const QString regex = SqlDialect::isMysql() ? QStringLiteral("%1 REGEXP ?") : QStringLiteral("%1 ~* ?");
    QString condition = regex.arg(column);
    // A first group that begins with a literal also narrows the search by a
    // prefix, which an index on the column can serve.
    QString prefix = key.section(QLatin1Char('='), 0, 0).section(QLatin1Char('*'), 0, 0).section(QLatin1Char('?'), 0, 0);
    while (prefix.endsWith(QLatin1Char('^')) || prefix.endsWith(QLatin1Char(' ')))
        prefix.chop(1);
    if (!prefix.isEmpty()) {
        values.append(toLikePattern(prefix) + QLatin1Char('%'));
        condition = likeCondition(column) + QStringLiteral(" AND ") + condition;
    }
    values.append(personNamePattern(key));
    return QLatin1Char('(') + condition + QLatin1Char(')');
}

// `column` is the key's column, already qualified with the table alias where
// the key takes one.
QString toSQLCondition(KeysDicom key, const QString& qualifiedColumn, const QVariant& value, QList<QString>& values,
                       bool fuzzy)
{
    const QString text = value.toString();
    if (key == PatientName && fuzzy) {
        values.append(text);
        return QStringLiteral("SOUNDEX(%1) = SOUNDEX(%2)")
            .arg(ParametersFindCommandSQLMapper::keyToColumnName(key), QStringLiteral("?"));
    }
    if (key == ModalitiesInStudy) {
        const QStringList parts = text.split(QLatin1Char('\\'));
        if (parts.isEmpty() || parts.first().isEmpty()) {
            Log::warning(QStringLiteral("toSQLCondition: modalities list format is wrong"), LogRanks::storage, -1);
            return QString();
        }
        QStringList placeholders;
        for (QString part : parts) {
            if (!part.isEmpty() && part.endsWith(QLatin1Char('*')))
                part.chop(1);
            values.append(part);
            placeholders.append(QStringLiteral("?"));
        }
        return QStringLiteral("SERIES_MODALITY IN (%1)").arg(placeholders.join(QStringLiteral(", ")));
    }

    switch (DicomValuesHolder::getKeyDataType(key)) {
    case StringType: {
        QString column = qualifiedColumn;
        if (isNumericTextColumn(key) && SqlDialect::isPostgres())
            column = QStringLiteral("CAST(%1 AS VARCHAR)").arg(column);
        if (key == ScheduledModality) {
            // Alternatives separated by "|", each matched literally; the same
            // form on both databases (no pattern language reaches SQL).
            QStringList conditions;
            for (const QString& part : text.split(QLatin1Char('|'))) {
                values.append(SqlDialect::escapeLike(part));
                conditions.append(likeCondition(column));
            }
            return QLatin1Char('(') + conditions.join(QStringLiteral(" OR ")) + QLatin1Char(')');
        }
        if (isPersonNameKey(key))
            return personNameCondition(column, text, values);
        values.append(toLikePattern(text));
        if (!isUidListKey(key) || !text.contains(QLatin1Char('\\')))
            return likeCondition(column, isPatientIdKey(key));
        // The whole text still matches literally as well, so a stored value
        // holding a backslash is found as before.
        QStringList placeholders;
        for (const QString& uid : text.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
            values.append(uid.trimmed());
            placeholders.append(QStringLiteral("?"));
        }
        if (placeholders.isEmpty())
            return likeCondition(column);
        return QStringLiteral("(%1 OR %2 IN (%3))")
            .arg(likeCondition(column), column, placeholders.join(QStringLiteral(", ")));
    }
    case DateType:
        return dateToCondition(key, text, values, false);
    case TimeType:
        return dateToCondition(key, text, values, true);
    case IntegerType: {
        bool ok = false;
        value.toInt(&ok);
        if (!ok) {
            Log::warning(QStringLiteral("wrong integer parameter value: ") + text, LogRanks::root, -1);
            return QString();
        }
        values.append(text);
        return QStringLiteral("%1 = %2").arg(qualifiedColumn, QStringLiteral("?"));
    }
    }
    return QString();
}

} // namespace

ParametersFindCommandSQLMapper::ParametersFindCommandSQLMapper(const DicomValuesHolder& holder,
                                                               KeysEntityType group)
    : m_holder(holder)
    , m_group(group)
{
}

QString ParametersFindCommandSQLMapper::keyToColumnName(KeysDicom key)
{
    static const char* const columns[] = {
        "PID",                                  // 0 PatientID
        "PATIENT_NAME",                         // 1
        "PATIENT_SEX",                          // 2
        "PATIENT_DOB",                          // 3
        "STUDY_UID",                            // 4
        "STUDY_DATE",                           // 5
        "SUBSTR(STUDY_TIME, 1, 6)",             // 6
        "STUDY_DESCRIPTION",                    // 7
        "STUDY_ACCESSION_NUMBER",               // 8
        "",                                     // 9 ModalitiesInStudy: a condition on the series
        "PHYSICIAN_NAME",                       // 10
        "STUDY_ID",                             // 11
        "INSTITUTION_NAME",                     // 12
        "STUDY_ID",                             // 13 StudyRecordID
        "SERIES_MODALITY",                      // 14
        "SERIES_UID",                           // 15
        "SERIES_DESCRIPTION",                   // 16
        "SERIES_DATE",                          // 17
        "SERIES_TIME",                          // 18
        "SERIES_NUMBER",                        // 19
        "PERFORMED_PROCEDURE_STEP_START_DATE",  // 20
        "PERFORMED_PROCEDURE_STEP_START_TIME",  // 21
        "SCHEDULED_PROCEDURE_STEP_ID",          // 22
        "REQUESTED_PROCEDURE_ID",               // 23
        "BODY_PART",                            // 24
        "SERIES_ID",                            // 25 SeriesRecordID
        "SOP_INSTANCE_UID",                     // 26
        "SOP_CLASS_UID",                        // 27
        "TRANSFER_SYNTAX_UID",                  // 28
        "OBJECT_DATE",                          // 29
        "OBJECT_TIME",                          // 30
        "OBJECT_NUMBER",                        // 31
        "DCM_ROWS",                             // 32
        "DCM_COLUMNS",                          // 33
        "BITS_ALLOCATED",                       // 34
        "NUMBER_OF_FRAMES",                     // 35
        "PID",                                  // 36 WorklistPatientID
        "PID",                                  // 37 WorklistPid
        "PATIENT_NAME",                         // 38
        "PATIENT_SEX",                          // 39
        "PATIENT_DOB",                          // 40
        "",                                     // 41 WorklistPatientWeight
        "",                                     // 42 WorklistPatientSize
        "ACCESSION_NUMBER",                     // 43
        "ADMISSION_ID",                         // 44
        "PROC_DESCRIPTION",                     // 45
        "RPCS_CODE_VALUE",                      // 46
        "RPCS_CODING_SCHEME_VERSION",           // 47
        "RPCS_CODING_SCHEME_DESIGNATOR",        // 48
        "RPCS_CODE_MEANING",                    // 49
        "MODALITY",                             // 50
        "STATION_AE_TITLE",                     // 51
        "START_DATE",                           // 52
        "START_TIME",                           // 53
        "STEP_DESCRIPTION",                     // 54
        "PHYSICIAN_NAME",                       // 55
        "STEP_STATUS",                          // 56
        "READINESS_STATE",                      // 57
        "STEP_STATUS",                          // 58
        "PRIORITY",                             // 59
        "STEP_DESCRIPTION",                     // 60
        "PERFORMER_NAME",                       // 61
        "PERFORMER_ORGANIZATION",               // 62
        "INSTANCE_UID",                         // 63
        "TRANSACTION_UID",                      // 64
        "START_DATE",                           // 65
        "START_TIME",                           // 66
        "UPDATE_DATE",                          // 67
        "UPDATE_TIME",                          // 68
        "FINISH_DATE",                          // 69
        "FINISH_TIME",                          // 70
    };
    const int index = static_cast<int>(key);
    if (index < 0 || index >= static_cast<int>(sizeof(columns) / sizeof(columns[0])))
        return QString();
    return QString::fromLatin1(columns[index]);
}

QString ParametersFindCommandSQLMapper::keysToSQLConditions(QList<QString>& values, bool asWhere,
                                                            const QString& prefix, bool fuzzy) const
{
    const QVector<KeysDicom> keys = m_holder.getKeys(m_group);
    if (keys.isEmpty())
        return QString();

    QString result = asWhere ? QStringLiteral(" WHERE ") : QStringLiteral(" AND ");
    for (int i = 0; i < keys.size(); ++i) {
        const KeysDicom key = keys.at(i);
        const KeyDataType type = DicomValuesHolder::getKeyDataType(key);
        const bool takesPrefix = type != DateType && type != TimeType && key != ModalitiesInStudy
                                 && !(key == PatientName && fuzzy);
        QString column = keyToColumnName(key);
        if (!prefix.isEmpty() && takesPrefix)
            column = prefix + QLatin1Char('.') + column;
        result += toSQLCondition(key, column, m_holder.getParameter(key), values, fuzzy);
        if (i + 1 < keys.size())
            result += QStringLiteral(" AND ");
    }
    return result;
}
