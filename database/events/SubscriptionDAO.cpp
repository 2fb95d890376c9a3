/*
 * Adds, deletes, lists and updates subscription rows, building each statement from only the values
 * that were given. Each method opens its own pooled connection and prepares one statement with
 * named placeholders. It binds exactly the placeholders it put into the text and runs the
 * statement through DAOUtils, which logs and clears the connection on failure. Types are bound as
 * decimal text of their enum value and are read back by converting the column to int.
 */
#include "database/events/SubscriptionDAO.h"

#include "core/Log.h"
#include "core/SqlConnection.h"
#include "database/sql/DAOUtils.h"

#include <QSqlQuery>
#include <QStringList>

namespace {
bool typeGiven(EventType type)
{
    return type != UnknownEventType;
}
} // namespace

bool SubscriptionDAO::addSubscription(EventType type, const QString& address)
{
    // Refused only when neither a type nor an address is given. With one of the two the row is
    // inserted as it stands, so a missing type is stored as -1.
    if (!typeGiven(type) && address.isEmpty()) {
        Log::warning(QStringLiteral("SubscriptionDAO: Error during adding subscription. Invalid request parameters."),
                     LogRanks::storage);
        return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SubscriptionDAO: Error during adding subscription. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("INSERT INTO NOTIFICATION_SUBSCRIPTIONS (EVENT_TYPE, SUBSCRIBER) VALUES (:type, "
                                       ":address) "));
    connection->bindValue(QStringLiteral(":type"), QString::number(int(type)));
    connection->bindValue(QStringLiteral(":address"), address);
    if (!DAOUtils::execute(connection, "SubscriptionDAO: Error during adding subscription. Can not execute query"))
        return false;
    return true;
}

bool SubscriptionDAO::deleteSubscriptions(EventType type, const QString& address)
{
    // This check also keeps the DELETE from being built with an empty WHERE clause.
    if (!typeGiven(type) && address.isEmpty()) {
        Log::warning(QStringLiteral("SubscriptionDAO: Error removing subscription. Invalid request parameters."),
                     LogRanks::storage);
        return false;
    }
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection, "SubscriptionDAO: Error removing subscription. Cannot open connection"))
        return false;
    QStringList conditions;
    if (typeGiven(type))
        conditions << QStringLiteral("EVENT_TYPE = :type");
    if (!address.isEmpty())
        conditions << QStringLiteral("SUBSCRIBER = :address");
    connection->prepare(QStringLiteral("DELETE FROM NOTIFICATION_SUBSCRIPTIONS WHERE ")
                        + conditions.join(QStringLiteral(" AND ")));
    // Bound under the same tests that added the clauses, so every placeholder in the text gets a
    // value.
    if (typeGiven(type))
        connection->bindValue(QStringLiteral(":type"), QString::number(int(type)));
    if (!address.isEmpty())
        connection->bindValue(QStringLiteral(":address"), address);
    if (!DAOUtils::execute(connection, "SubscriptionDAO: Error removing subscription. Can not execute query"))
        return false;
    return true;
}

bool SubscriptionDAO::getSubscriptions(QMultiMap<EventType, QString>& subscriptions)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "SubscriptionDAO: Error getting list of subscriptions. Cannot open connection"))
        return false;
    connection->prepare(QStringLiteral("SELECT EVENT_TYPE, SUBSCRIBER FROM NOTIFICATION_SUBSCRIPTIONS"));
    if (!DAOUtils::execute(connection, "SubscriptionDAO: Error getting list of subscriptions. Can not execute query"))
        return false;
    // A value outside the enum's range is still cast to EventType and stored as read.
    while (connection->next())
        subscriptions.insert(EventType(qint8(connection->value(0).toInt())), connection->value(1).toString());
    return true;
}

bool SubscriptionDAO::updateSubscriptions(EventType newType, const QString& newAddress, EventType oldType,
                                          const QString& oldAddress)
{
    SqlConnection connection;
    if (!DAOUtils::checkOpen(connection,
                             "SubscriptionDAO: Error updating list of subscriptions. Cannot open connection"))
        return false;
    QStringList assignments;
    if (typeGiven(newType))
        assignments << QStringLiteral("EVENT_TYPE = :type");
    if (!newAddress.isEmpty())
        assignments << QStringLiteral("SUBSCRIBER = :address");
    // This is checked after the connection was opened, so the connection is cleared before
    // returning; nothing is prepared or executed.
    if (assignments.isEmpty()) {
        Log::warning(QStringLiteral("SubscriptionDAO: Error updating list of subscriptions. Incorrect data to update"),
                     LogRanks::storage);
        connection->clear();
        return false;
    }
    QStringList conditions;
    // The old values use their own placeholder names, so one statement can both match and set a
    // type.
    if (typeGiven(oldType))
        conditions << QStringLiteral("EVENT_TYPE = :type_old");
    if (!oldAddress.isEmpty())
        conditions << QStringLiteral("SUBSCRIBER = :address_old");
    const QString where = conditions.isEmpty() ? QString()
                                               : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // Both parts are filled in a single arg() call, so "%" text inside the assignments is not
    // taken as a further placeholder.
    connection->prepare(QStringLiteral("UPDATE NOTIFICATION_SUBSCRIPTIONS SET %1%2")
                            .arg(assignments.join(QStringLiteral(", ")), where));
    if (typeGiven(newType))
        connection->bindValue(QStringLiteral(":type"), QString::number(int(newType)));
    if (!newAddress.isEmpty())
        connection->bindValue(QStringLiteral(":address"), newAddress);
    if (typeGiven(oldType))
        connection->bindValue(QStringLiteral(":type_old"), QString::number(int(oldType)));
    if (!oldAddress.isEmpty())
        connection->bindValue(QStringLiteral(":address_old"), oldAddress);
    if (!DAOUtils::execute(connection, "SubscriptionDAO: Error updating list of subscriptions. Can not execute query"))
        return false;
    return true;
}
