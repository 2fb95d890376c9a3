#include "database/sql/SqlDialect.h"

#include "core/DatabaseSettings.h"

#include <QSqlError>

QString SqlDialect::driverName()
{
    return DatabaseSettings::instance()->getDatabaseDriverName();
}

bool SqlDialect::isMysql()
{
    return driverName() == mysqlDriver;
}

bool SqlDialect::isPostgres()
{
    return driverName() == postgresDriver;
}

bool SqlDialect::isDuplicateKey(const QSqlError& error)
{
    const QString code = error.nativeErrorCode();
    return code == QLatin1String("23505") || code == QLatin1String("1062");
}

QString SqlDialect::escapeLike(const QString& value)
{
    QString result;
    result.reserve(value.size() + 4);
    for (const QChar c : value) {
        if (c == likeEscape || c == QLatin1Char('%') || c == QLatin1Char('_'))
            result += likeEscape;
        result += c;
    }
    return result;
}

QString SqlDialect::nowPlusMilliseconds(const QString& parameter)
{
    // MariaDB's DATETIME columns keep whole seconds and drop the fraction
    // of a stored value: rounded down, a retry due in two seconds could come
    // after one. NOW() and NOW(3) are the same instant within a statement.
    if (isMysql())
        return QStringLiteral("DATE_ADD(NOW(), INTERVAL CEIL((MICROSECOND(NOW(3)) + :%1 * 1000) / 1000000) SECOND)")
            .arg(parameter);
    return QStringLiteral("(NOW() + (:%1 || ' MILLISECONDS')::INTERVAL)").arg(parameter);
}

QString SqlDialect::millisecondsUntil(const QString& expression)
{
    if (isMysql())
        return QStringLiteral("(TIMESTAMPDIFF(MICROSECOND, NOW(3), %1) DIV 1000)").arg(expression);
    return QStringLiteral("CAST(EXTRACT(EPOCH FROM (%1 - NOW())) * 1000 AS BIGINT)").arg(expression);
}
