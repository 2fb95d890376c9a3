#pragma once

#include <QHash>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

// Positions of a result's columns by alias, looked up once per result set.
// Aliases are matched without regard to case: PostgreSQL reports unquoted
// aliases in lower case.
class ColumnIndex
{
public:
    explicit ColumnIndex(const QSqlQuery& query)
        : m_record(query.record())
    {
    }
    // Every alias looked up with `prefix` in front: one select can then carry
    // the columns of several rows side by side, each read by its own reader.
    ColumnIndex(const QSqlQuery& query, const QString& prefix)
        : m_record(query.record())
        , m_prefix(prefix)
    {
    }

    int operator[](const QString& alias) const
    {
        auto it = m_positions.constFind(alias);
        if (it != m_positions.constEnd())
            return it.value();
        const int position = m_record.indexOf(m_prefix.isEmpty() ? alias : m_prefix + alias);
        m_positions.insert(alias, position);
        return position;
    }

    // The value of the current row under `alias`; invalid when absent. An
    // absent column is not asked of the query, which would log a warning for
    // every row that a reader of optional columns reads.
    QVariant value(const QSqlQuery& query, const QString& alias) const
    {
        const int position = (*this)[alias];
        return position < 0 ? QVariant() : query.value(position);
    }
    int toInt(const QSqlQuery& query, const QString& alias) const { return value(query, alias).toInt(); }
    QString toString(const QSqlQuery& query, const QString& alias) const { return value(query, alias).toString(); }

private:
    QSqlRecord m_record;
    QString m_prefix;
    mutable QHash<QString, int> m_positions;
};
