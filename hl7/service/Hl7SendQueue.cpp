#include "hl7/service/Hl7SendQueue.h"

#include "hl7/service/Hl7Sql.h"

#include <QSqlQuery>

namespace hl7::DAO {

bool insertMessageForSend(QString const& msg, QString const& destination, QSharedPointer<SqlConnection> connection,
                          long long& id)
{
    QSqlQuery query;
    if (!runStatement(QStringLiteral("INSERT INTO HL7_FOR_SEND (MSG, DESTINATION) VALUES (:msg, :dest)"),
                      QStringLiteral("inserting message for send"),
                      {{QStringLiteral(":msg"), msg}, {QStringLiteral(":dest"), destination}}, query, connection,
                      orderLogId()))
        return false;
    id = (long long)query.lastInsertId().toULongLong();
    return true;
}

bool removeMessageForSend(long long id, QSharedPointer<SqlConnection> connection)
{
    QSqlQuery query;
    return runStatement(QStringLiteral("DELETE FROM HL7_FOR_SEND WHERE ID=:id"), QStringLiteral("remove message"),
                        {{QStringLiteral(":id"), QVariant(qlonglong(id))}}, query, connection, orderLogId());
}

bool findMessageForSend(QStringList const& destinations, std::map<long long, QString>& messages,
                        QSharedPointer<SqlConnection> connection)
{
    if (destinations.isEmpty())
        return true;
    // One placeholder per destination: the names never reach the statement text.
    QString sql = QStringLiteral("SELECT ID, MSG FROM HL7_FOR_SEND WHERE DESTINATION IN (:v0");
    SqlBindings bindings{{QStringLiteral(":v0"), destinations.first()}};
    for (int i = 1; i < destinations.size(); ++i) {
        const QString placeholder = QStringLiteral(":v%1").arg(i);
        sql += QStringLiteral(", ") + placeholder;
        bindings.emplace(placeholder, destinations.at(i));
    }
    sql += QStringLiteral(") ORDER BY ID");
    QSqlQuery query;
    if (!runStatement(sql, QStringLiteral("find message for send"), bindings, query, connection, orderLogId()))
        return false;
    while (query.next())
        messages.emplace((long long)query.value(0).toULongLong(), query.value(1).toString());
    return true;
}

} // namespace hl7::DAO
