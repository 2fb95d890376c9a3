/*
 * Runs parameterised SQL directly through the MariaDB client library on the session beneath a Qt
 * connection. prepare() rewrites ":name" placeholders into "?" and records the names in order. The
 * header's template execute() turns those names into values, and the private execute() binds them,
 * runs the statement and drains any result. Errors are kept as a QSqlError, marked as a connection
 * error when the server is gone or lost. The statement handle is closed in the destructor.
 */
#include "core/MysqlStatement.h"

#include <errmsg.h>
#include <mysql.h>

#include <QByteArray>
#include <QSqlDriver>

#include <cstring>

st_mysql* mysqlHandle(const QSqlDatabase& db)
{
    if (!db.isValid() || !db.driver())
        return nullptr;
    const QVariant handle = db.driver()->handle();
    // Only Qt's MySQL/MariaDB driver reports this type name, so any other driver gives null
    // instead of a mistyped cast.
    if (qstrcmp(handle.typeName(), "MYSQL*") != 0)
        return nullptr;
    // The variant stores the session pointer itself, and data() points at that stored pointer.
    return *static_cast<st_mysql* const*>(handle.data());
}

namespace {

bool isNameCharacter(QChar c)
{
    // Unicode letters and digits count, as well as the underscore.
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// The text with "?" for each ":name" outside quotes, and the names in order.
QString positional(const QString& sql, std::vector<QString>& names)
{
    // For example, "SELECT ':a', :id, :id" gives "SELECT ':a', ?, ?" with the names [":id",
    // ":id"]. The names keep their colon, and a repeated name is listed each time it appears.
    QString text;
    text.reserve(sql.size());
    QChar quote;
    for (int i = 0; i < sql.size(); ++i) {
        const QChar c = sql.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            text += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
            text += c;
        } else if (c == QLatin1Char(':') && i + 1 < sql.size() && isNameCharacter(sql.at(i + 1))) {
            int end = i + 1;
            while (end < sql.size() && isNameCharacter(sql.at(end)))
                ++end;
            names.push_back(sql.mid(i, end - i));
            text += QLatin1Char('?');
            // Moves to the name's last character, so the loop's ++i lands just after it.
            i = end - 1;
        } else {
            text += c;
        }
    }
    return text;
}

} // namespace

MysqlStatement::MysqlStatement(st_mysql* mysql) : m_mysql(mysql) {}

MysqlStatement::~MysqlStatement()
{
    if (m_statement)
        mysql_stmt_close(m_statement);
}

void MysqlStatement::setError(const QString& what)
{
    // The statement's error when a statement exists, otherwise the connection's error.
    const unsigned int code = m_statement ? mysql_stmt_errno(m_statement) : mysql_errno(m_mysql);
    const char* text = m_statement ? mysql_stmt_error(m_statement) : mysql_error(m_mysql);
    // A dropped connection is reported as a ConnectionError rather than a StatementError, so
    // callers can tell the two apart.
    const bool lost = code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST;
    m_error = QSqlError(what, QString::fromUtf8(text), lost ? QSqlError::ConnectionError : QSqlError::StatementError,
                        QString::number(code));
}

bool MysqlStatement::prepare(const QString& sql)
{
    m_names.clear();
    const QByteArray text = positional(sql, m_names).toUtf8();
    if (!m_mysql) {
        m_error = QSqlError(QStringLiteral("No connection"), QString(), QSqlError::ConnectionError);
        return false;
    }
    m_statement = mysql_stmt_init(m_mysql);
    if (!m_statement) {
        setError(QStringLiteral("Unable to prepare statement"));
        return false;
    }
    if (mysql_stmt_prepare(m_statement, text.constData(), text.size()) != 0) {
        setError(QStringLiteral("Unable to prepare statement"));
        return false;
    }
    // Because each occurrence of a name was listed, this count equals the number of "?" only when
    // no ":name" was missed or added.
    if (mysql_stmt_param_count(m_statement) != m_names.size()) {
        m_error = QSqlError(QStringLiteral("Unable to prepare statement"),
                            QStringLiteral("the server counts other parameters than the text names"),
                            QSqlError::StatementError);
        return false;
    }
    return true;
}

bool MysqlStatement::execute(const std::vector<QVariant>& values, std::vector<qint64>* firstRow)
{
    // Reset first, so a failed call leaves 0 affected rows and an empty first row.
    m_affectedRows = 0;
    if (firstRow)
        firstRow->clear();
    if (!m_statement) {
        m_error = QSqlError(QStringLiteral("Unable to execute statement"), QStringLiteral("not prepared"),
                            QSqlError::StatementError);
        return false;
    }
    const size_t count = values.size();
    // The binds point into numbers, texts and lengths. These are sized once before filling and are
    // never resized, so the pointers stay valid until the statement has run.
    std::vector<MYSQL_BIND> binds(count);
    std::vector<long long> numbers(count, 0);
    std::vector<QByteArray> texts(count);
    std::vector<unsigned long> lengths(count, 0);
    for (size_t i = 0; i < count; ++i) {
        MYSQL_BIND& bind = binds[i];
        std::memset(&bind, 0, sizeof bind);
        const QVariant& value = values[i];
        if (value.isNull()) {
            bind.buffer_type = MYSQL_TYPE_NULL;
            continue;
        }
        switch (static_cast<QMetaType::Type>(value.type())) {
        case QMetaType::Bool:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Long:
        case QMetaType::Short:
            // Every integer kind, and bool as 0 or 1, is sent as a signed 64-bit value.
            numbers[i] = value.toLongLong();
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            bind.buffer = &numbers[i];
            break;
        default:
            // Any other type is sent as UTF-8 text of its QVariant::toString() form.
            texts[i] = value.toString().toUtf8();
            lengths[i] = static_cast<unsigned long>(texts[i].size());
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = texts[i].data();
            bind.buffer_length = lengths[i];
            bind.length = &lengths[i];
            break;
        }
    }
    // Binding is skipped for a statement without parameters.
    if (count > 0 && mysql_stmt_bind_param(m_statement, binds.data()) != 0) {
        setError(QStringLiteral("Unable to bind value"));
        return false;
    }
    if (mysql_stmt_execute(m_statement) != 0) {
        setError(QStringLiteral("Unable to execute statement"));
        return false;
    }
    const unsigned int columns = mysql_stmt_field_count(m_statement);
    // A statement without result columns reports only the rows it changed.
    if (columns == 0) {
        m_affectedRows = static_cast<qint64>(mysql_stmt_affected_rows(m_statement));
        return true;
    }
    // Every row is read, so that the connection is free for the next
    // statement; only the first one's integers are kept.
    std::vector<MYSQL_BIND> results(columns);
    std::vector<long long> row(columns, 0);
    std::vector<my_bool> nulls(columns, 0);
    for (unsigned int i = 0; i < columns; ++i) {
        std::memset(&results[i], 0, sizeof results[i]);
        // Each column is fetched as a 64-bit integer.
        results[i].buffer_type = MYSQL_TYPE_LONGLONG;
        results[i].buffer = &row[i];
        results[i].is_null = &nulls[i];
    }
    bool ok = mysql_stmt_bind_result(m_statement, results.data()) == 0;
    bool first = true;
    while (ok) {
        const int fetched = mysql_stmt_fetch(m_statement);
        if (fetched == MYSQL_NO_DATA)
            break;
        // Truncated data still counts as a row.
        if (fetched != 0 && fetched != MYSQL_DATA_TRUNCATED) {
            ok = false;
            break;
        }
        if (first && firstRow) {
            for (unsigned int i = 0; i < columns; ++i)
                firstRow->push_back(nulls[i] ? 0 : row[i]);
        }
        first = false;
    }
    if (!ok)
        setError(QStringLiteral("Unable to fetch row"));
    // Frees the result even after a failed fetch.
    mysql_stmt_free_result(m_statement);
    return ok;
}
