#include "database/sql/SqlDialect.h"

#include "core/DatabaseSettings.h"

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
