#pragma once

#include <QSqlDatabase>
#include <QSqlError>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

struct st_mysql;
struct st_mysql_stmt;

// The client library's session under a connection of Qt's MariaDB driver;
// null for a connection of any other driver.
st_mysql* mysqlHandle(const QSqlDatabase& db);

// A statement prepared on a MariaDB connection through the client library
// itself, beside Qt's driver. Qt's driver resets a prepared statement on the
// server before each execution, a round trip of its own; this statement is
// executed in one. For fixed SQL texts run often (kept with the pooled
// connection by SqlConnection), that change rows or return one row of
// integers; parameters are always bound, never written into the text.
//
// The SQL text takes ":name" placeholders as Qt's does; a name may appear
// more than once.
class MysqlStatement
{
public:
    explicit MysqlStatement(st_mysql* mysql);
    ~MysqlStatement();
    MysqlStatement(const MysqlStatement&) = delete;
    MysqlStatement& operator=(const MysqlStatement&) = delete;

    // False, with lastError(), when the server refuses the text.
    bool prepare(const QString& sql);
    // Executes with `value(name)` for every placeholder; a name without a
    // value is bound as NULL. A result is read whole: `firstRow`, where
    // given, receives the integers of its first row (empty without rows).
    template <typename Lookup>
    bool execute(Lookup value, std::vector<qint64>* firstRow = nullptr)
    {
        std::vector<QVariant> values;
        values.reserve(m_names.size());
        for (const QString& name : m_names)
            values.push_back(value(name));
        return execute(values, firstRow);
    }
    qint64 affectedRows() const { return m_affectedRows; }
    const QSqlError& lastError() const { return m_error; }

private:
    bool execute(const std::vector<QVariant>& values, std::vector<qint64>* firstRow);
    void setError(const QString& what);

    st_mysql* m_mysql;
    st_mysql_stmt* m_statement = nullptr;
    std::vector<QString> m_names;
    qint64 m_affectedRows = 0;
    QSqlError m_error;
};
