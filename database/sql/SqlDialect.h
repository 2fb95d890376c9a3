#pragma once

#include <QString>

class QSqlError;

// The two SQL dialects of the data access. The driver name comes from the
// environment when the process starts and never changes while it runs.
namespace SqlDialect {
const QString mysqlDriver = QStringLiteral("QMYSQL");
const QString postgresDriver = QStringLiteral("QPSQL");

QString driverName();
// "QMYSQL" exactly.
bool isMysql();
// "QPSQL" exactly.
bool isPostgres();

// Whether the error is a unique index refusing a second row with the same
// key (SQLSTATE 23505 on PostgreSQL, error 1062 on MariaDB).
bool isDuplicateKey(const QSqlError& error);

// The escape character of every LIKE condition built from outside values. It
// is written the same in both dialects and whatever the SQL mode, unlike the
// backslash.
const QChar likeEscape = QLatin1Char('!');
const QString likeEscapeClause = QStringLiteral(" ESCAPE '!'");
// The value with LIKE's own wildcards and the escape character escaped, so
// that it matches literally.
QString escapeLike(const QString& value);

// The database clock moved by the milliseconds bound to ":<parameter>"
// (negative for the past), to the millisecond where the column keeps it and
// else rounded up to the whole second: a due time is never before its wait.
QString nowPlusMilliseconds(const QString& parameter);
// The milliseconds from the database clock's now until `expression` (a
// column or aggregate of timestamps), as a 64-bit integer.
QString millisecondsUntil(const QString& expression);

// A text for binding: a null QString would reach the database as NULL, which
// no LIKE condition matches, so universal matching ("*") would skip the row.
inline QString nonNull(const QString& text)
{
    return text.isNull() ? QStringLiteral("") : text;
}
} // namespace SqlDialect
