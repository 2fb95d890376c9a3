#pragma once

#include <QSharedPointer>
#include <QString>

class SqlConnection;

// Wraps one statement that may fail inside a caller's transaction. PostgreSQL
// aborts the whole transaction after a failed statement; rolling back to the
// savepoint keeps it usable, so "insert, else read the existing row" behaves
// the same on both databases. Does nothing when the connection is null or not
// in a transaction. An unreleased savepoint is rolled back on destruction.
class Savepoint
{
public:
    Savepoint(const QSharedPointer<SqlConnection>& connection, const QString& name);
    ~Savepoint();
    Savepoint(const Savepoint&) = delete;
    Savepoint& operator=(const Savepoint&) = delete;

    bool isActive() const { return m_active; }
    bool release();
    bool rollback();

private:
    bool run(const QString& statement);

    QSharedPointer<SqlConnection> m_connection;
    QString m_name;
    bool m_active = false;
};
