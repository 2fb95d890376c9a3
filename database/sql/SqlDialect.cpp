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
