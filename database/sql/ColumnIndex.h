#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

// Positions of a result's columns by alias, looked up once per result set.
// Aliases are matched without regard to case: PostgreSQL reports unquoted
// aliases in lower case.
//
// The result's column names are read once into a hash: a wide row (the store
// path's look-up has some fifty columns) would otherwise be scanned name by
// name for every alias, which costs more than the database's answer.
class ColumnIndex
{
public:
    explicit ColumnIndex(const QSqlQuery& query)
        : m_columns(Columns::of(query))
    {
    }
    // Every alias looked up with `prefix` in front: one select can then carry
    // the columns of several rows side by side, each read by its own reader.
    ColumnIndex(const QSqlQuery& query, const QString& prefix)
        : m_columns(Columns::of(query))
        , m_prefix(prefix)
    {
    }
    // The columns of `other`'s result under `prefix`, without reading the
    // result's column names again.
    ColumnIndex(const ColumnIndex& other, const QString& prefix)
        : m_columns(other.m_columns)
        , m_prefix(prefix)
    {
    }

    int operator[](const QString& alias) const
    {
        auto it = m_positions.constFind(alias);
        if (it != m_positions.constEnd())
            return it.value();
        const int position = m_columns->indexOf(m_prefix.isEmpty() ? alias : m_prefix + alias);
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
    struct Columns
    {
        QSqlRecord record;
        // Case-folded column name -> its first position, as QSqlRecord::indexOf finds it.
        QHash<QString, int> positions;

        static QSharedPointer<const Columns> of(const QSqlQuery& query)
        {
            auto columns = QSharedPointer<Columns>::create();
            columns->record = query.record();
            const int count = columns->record.count();
            columns->positions.reserve(count);
            for (int i = 0; i < count; ++i) {
                const QString name = columns->record.fieldName(i).toCaseFolded();
                if (!columns->positions.contains(name))
                    columns->positions.insert(name, i);
            }
            return columns;
        }

        int indexOf(const QString& name) const
        {
            const auto it = positions.constFind(name.toCaseFolded());
            if (it != positions.constEnd())
                return it.value();
            // QSqlRecord also matches "table.column" against a column of that
            // table.
            return name.contains(QLatin1Char('.')) ? record.indexOf(name) : -1;
        }
    };

    QSharedPointer<const Columns> m_columns;
    QString m_prefix;
    mutable QHash<QString, int> m_positions;
};
