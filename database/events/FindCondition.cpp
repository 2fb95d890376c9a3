/*
 * Checks the filter and sort values for the event list and turns the stored ones into an SQL tail
 * with positional placeholders. setKey keeps only values that pass their check, one per key, so
 * getFindEventCondition can build each clause without checking again. The sort name is stored as
 * given and is mapped to its column only when the text is built.
 */
#include "database/events/FindCondition.h"

#include "database/events/EventData.h"

#include <QRegularExpression>

#include <utility>

namespace {
// Sort names of the administration API and the columns they sort by.
const std::pair<QString, QString> sortColumns[] = {
    {QStringLiteral("event-type"), QStringLiteral("EVENT_TYPE")},
    {QStringLiteral("subscriber"), QStringLiteral("SUBSCRIBER")},
    {QStringLiteral("status"), QStringLiteral("STATUS")},
    {QStringLiteral("date"), QStringLiteral("EVENT_TIME")},
};

// Exact, case-sensitive match on the API name. An empty result means the name is unknown, which
// setKey treats as invalid.
QString sortColumn(const QString& sortName)
{
    for (const auto& entry : sortColumns) {
        if (entry.first == sortName)
            return entry.second;
    }
    return {};
}

bool isEightDigits(const QString& value)
{
    // Checks the form only: a value such as 99999999 passes, and turning it into a date is left to
    // the database's date conversion.
    static const QRegularExpression eightDigits(QStringLiteral("^[0-9]{8}$"));
    return eightDigits.match(value).hasMatch();
}
} // namespace

bool FindCondition::setKey(Key key, const QString& value)
{
    if (value.isEmpty())
        return true;

    bool valid = false;
    switch (key) {
    case SortBy:
        valid = !sortColumn(value).isEmpty();
        break;
    case Type:
        valid = EventData::stringToType(value) != UnknownEventType;
        break;
    case Status:
        valid = EventData::stringToStatus(value) != UnknownEventStatus;
        break;
    case Subscriber: {
        const int separator = value.indexOf(QLatin1String("://"));
        valid = separator >= 0 && value.size() > separator + 3
                && (m_protocols.isEmpty() || m_protocols.contains(value.left(separator)));
        break;
    }
    case Date:
    case DateAfter:
    case DateBefore:
        valid = isEightDigits(value);
        break;
    }
    if (!valid)
        return false;
    // Setting a key again replaces its earlier value.
    m_conditions.insert(key, value);
    return true;
}

QString FindCondition::getFindEventCondition(const QString& driverName, QVector<QVariant>& parameters) const
{
    // QPSQL is Qt's PostgreSQL driver; every other driver name gets the STR_TO_DATE form.
    const QString dateExpression = driverName == QLatin1String("QPSQL") ? QStringLiteral("TO_DATE(?, 'YYYYMMDD')")
                                                                        : QStringLiteral("STR_TO_DATE(?, '%Y%m%d')");
    QStringList conditions;
    if (m_conditions.contains(Type)) {
        conditions << QStringLiteral("EVENT_TYPE = ?");
        parameters << int(EventData::stringToType(m_conditions.value(Type)));
    }
    if (m_conditions.contains(Status)) {
        conditions << QStringLiteral("STATUS = ?");
        parameters << int(EventData::stringToStatus(m_conditions.value(Status)));
    }
    if (m_conditions.contains(Subscriber)) {
        conditions << QStringLiteral("SUBSCRIBER = ?");
        parameters << m_conditions.value(Subscriber);
    }
    // Each clause is appended together with its parameter, so the placeholders and the values in
    // `parameters` stay in the same order.
    const std::pair<Key, QString> dateConditions[] = {
        {Date, QStringLiteral("DATE(EVENT_TIME) = ")},
        {DateAfter, QStringLiteral("DATE(EVENT_TIME) >= ")},
        {DateBefore, QStringLiteral("DATE(EVENT_TIME) <= ")},
    };
    for (const auto& dateCondition : dateConditions) {
        if (m_conditions.contains(dateCondition.first)) {
            conditions << dateCondition.second + dateExpression;
            parameters << m_conditions.value(dateCondition.first);
        }
    }

    QString text;
    if (!conditions.isEmpty())
        text = QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    if (m_conditions.contains(SortBy)) {
        text += QStringLiteral(" ORDER BY ") + sortColumn(m_conditions.value(SortBy));
        if (!m_ascending)
            text += QStringLiteral(" DESC");
    }
    return text;
}
