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
    if (isMysql())
        return QStringLiteral("DATE_ADD(NOW(3), INTERVAL :%1 * 1000 MICROSECOND)").arg(parameter);
    return QStringLiteral("(NOW() + (:%1 || ' MILLISECONDS')::INTERVAL)").arg(parameter);
}

QString SqlDialect::millisecondsUntil(const QString& expression)
{
    if (isMysql())
        return QStringLiteral("(TIMESTAMPDIFF(MICROSECOND, NOW(3), %1) DIV 1000)").arg(expression);
    return QStringLiteral("CAST(EXTRACT(EPOCH FROM (%1 - NOW())) * 1000 AS BIGINT)").arg(expression);
}
