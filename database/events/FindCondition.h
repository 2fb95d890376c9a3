#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

// Filter and sort order of the event list. Every value is checked when it is
// set and reaches SQL only as a bound parameter; the sort column comes from a
// fixed list.
class FindCondition
{
public:
    enum Key : quint8 {
        SortBy = 0,
        Type = 1,
        Status = 2,
        Subscriber = 3,
        Date = 4,
        DateAfter = 5,
        DateBefore = 6,
    };

    void setDesk(bool descending) { m_ascending = !descending; }
    // Set before the subscriber key, which is checked against it.
    void setProtocolList(const QStringList& protocols) { m_protocols = protocols; }
    // Checks and stores one condition. An empty value stores nothing and is
    // accepted; a value that fails its check is refused and changes nothing.
    bool setKey(Key key, const QString& value);

    // " WHERE ..." and/or " ORDER BY ..." for the event search; the values of
    // its "?" placeholders are appended to `parameters` in order.
    QString getFindEventCondition(const QString& driverName, QVector<QVariant>& parameters) const;

private:
    QMap<Key, QString> m_conditions;
    QStringList m_protocols;
    bool m_ascending = true;
};
