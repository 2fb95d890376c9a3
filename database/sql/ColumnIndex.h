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

    int operator[](const QString& alias) const
    {
        auto it = m_positions.constFind(alias);
        if (it != m_positions.constEnd())
            return it.value();
        const int position = m_record.indexOf(alias);
        m_positions.insert(alias, position);
        return position;
    }

    // The value of the current row under `alias`; invalid when absent.
    QVariant value(const QSqlQuery& query, const QString& alias) const { return query.value((*this)[alias]); }
    int toInt(const QSqlQuery& query, const QString& alias) const { return value(query, alias).toInt(); }
    QString toString(const QSqlQuery& query, const QString& alias) const { return value(query, alias).toString(); }

private:
    QSqlRecord m_record;
    mutable QHash<QString, int> m_positions;
};
