/*
 * Implements a settings group kept in the SETTINGS table. A one-shot timer on the object's thread
 * loads the group's keys into a cache and retries until a load succeeds. Getters read that cache
 * under a shared lock. set and updateListOfSettings write through to the table inside a
 * transaction they start or join. set then patches the cache, while updateListOfSettings reloads
 * it, and both announce the change. Values are compared as their stored text, so writing an
 * unchanged value skips the database. A process-wide flag records that some change needs a server
 * restart.
 */
#include "settings/BaseSettings.h"

#include "core/SchemaValidator.h"
#include "settings/ServerState.h"
#include "settings/SettingsChangeBatch.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimerEvent>

#include <typeinfo>

// Reads every row of the table; loadSettings drops rows whose key is not in the group's list, so
// each group scans the whole table.
const QString LOAD_ALL_SETTINGS_SQL = QStringLiteral("SELECT S.PARAM, S.VALUE FROM SETTINGS AS S;");
const QString LOAD_SETTINGS_BY_PARAM_SQL_TEMPLATE =
    QStringLiteral("SELECT S.PARAM, S.VALUE FROM SETTINGS S WHERE S.PARAM LIKE :key;");
const QString INSERT_SETTINGS_TEMPLATE = QStringLiteral("INSERT INTO SETTINGS (PARAM, VALUE) VALUES (:key, :value);");
const QString UPDATE_SETTINGS_TEMPLATE = QStringLiteral("UPDATE SETTINGS SET VALUE=:value WHERE PARAM = :key");
// LIKE, so the bound pattern may carry SQL wildcards: a pattern ending in '%' removes every key
// that starts with the text before it.
const QString DELETE_SETTINGS_LIKE_TEMPLATE = QStringLiteral("DELETE FROM SETTINGS WHERE PARAM LIKE :key;");
const QString KEY_PARAM = QStringLiteral(":key");
const QString VALUE_PARAM = QStringLiteral(":value");

// One flag for the whole process, shared by every settings group.
std::atomic<bool> BaseSettings::g_need_restart{false};

namespace {
const int firstLoadDelayMs = 100;
const int retryLoadDelayMs = 500;

// The text a value is stored as in the VALUE column.
QString storedText(const QVariant& value)
{
    return value.toString();
}

// Values are compared as the texts they are stored as: the cache holds the
// driver's text after a load and the caller's type after a set.
bool sameValue(const QVariant& a, const QVariant& b)
{
    // Example: a cached driver value "5" and a caller's int 5 compare equal, and a null QVariant
    // (the entry of a freshly inserted key) equals an empty text.
    return storedText(a) == storedText(b);
}
} // namespace

BaseSettings::BaseSettings(const QStringList& keys, QObject* parent) : QObject(parent), m_keys(keys)
{
    // A group reached first from a thread without an event loop would never
    // load: groups live on the application's thread, whose timers run.
    QCoreApplication* app = QCoreApplication::instance();
    // Only a parentless object can be moved between threads; a group with a parent stays on its
    // parent's thread.
    if (!parent && app && QThread::currentThread() != app->thread())
        moveToThread(app->thread());
    // After the move this runs on a thread other than the object's, so scheduleLoad queues the
    // timer start instead of starting it here.
    scheduleLoad(firstLoadDelayMs);
}

BaseSettings::~BaseSettings() = default;

void BaseSettings::scheduleLoad(int ms)
{
    // startTimer works only on the object's own thread; from elsewhere the start is queued to that
    // thread's event loop, and m_timerId is set there.
    if (QThread::currentThread() == thread()) {
        m_timerId = startTimer(ms, Qt::CoarseTimer);
        return;
    }
    QMetaObject::invokeMethod(
        this, [this, ms]() { m_timerId = startTimer(ms, Qt::CoarseTimer); }, Qt::QueuedConnection);
}

void BaseSettings::logLine(Log::LogLevel level, const char* signature, const QString& message) const
{
    // typeid on *this gives the dynamic type, so lines from a derived group carry that type's name
    // as std::type_info::name reports it.
    QString text = QString::fromLatin1(typeid(*this).name()) + QLatin1Char(' ');
    if (signature)
        text += QString::fromLatin1(signature);
    text += message;
    Log::write(level, text);
}

bool BaseSettings::isSecretKey(const QString& key)
{
    const QString lower = key.toLower();
    // Matching is by case-insensitive substring: "Pacs/Password" and "ApiKey" count as secret, as
    // does any key ending in "key".
    return lower.contains(QLatin1String("password")) || lower.contains(QLatin1String("cookie"))
        || lower.contains(QLatin1String("secret")) || lower.endsWith(QLatin1String("key"));
}

QString BaseSettings::loggableValue(const QString& key, const QVariant& value)
{
    // An empty secret logs as an empty text, so a log still shows whether the value is set without
    // showing the value.
    if (isSecretKey(key))
        return storedText(value).isEmpty() ? QString() : QStringLiteral("<redacted>");
    return storedText(value);
}

void BaseSettings::timerEvent(QTimerEvent* event)
{
    // Every timer is killed on its first event, which makes it one-shot; each retry is a new
    // timer.
    killTimer(event->timerId());
    // An event from an older timer leaves m_timerId alone, so a newer pending timer blocks the
    // retry below and no duplicate is started.
    if (event->timerId() == m_timerId)
        m_timerId = 0;
    // The group is already loaded by another path, so this event neither loads nor retries.
    if (canChange())
        return;
    if (loadSettings(nullptr)) {
        logLine(Log::TRACE, Q_FUNC_INFO, QStringLiteral(" Loaded settings: ") + objectName());
        return;
    }
    if (m_timerId == 0)
        m_timerId = startTimer(retryLoadDelayMs, Qt::CoarseTimer);
}

bool BaseSettings::loadSettings(QSharedPointer<SqlConnection> connection)
{
    // A group with no keys never loads and never counts as loaded.
    if (m_keys.isEmpty())
        return false;
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    logLine(Log::TRACE, Q_FUNC_INFO, QString());

    if (!ensureConnection(connection)) {
        logLine(Log::ERROR, Q_FUNC_INFO, QStringLiteral(" Can't load settings from DB. DB not available!"));
        return false;
    }
    bool ownTransaction = false;
    // ownTransaction tells whether this call opened the transaction and must therefore commit it;
    // a joined transaction is left for its owner to commit.
    if (!connection->joinOrStartTransaction(ownTransaction))
        return false;
    if (!SchemaValidator::isSchemaValid(connection))
        return false;

    QSqlQuery query = connection->query();
    query.setForwardOnly(true);
    if (!query.exec(LOAD_ALL_SETTINGS_SQL)) {
        connection->noteError(query.lastError());
        logLine(Log::ERROR, Q_FUNC_INFO, QStringLiteral("Can't load settings. Error: ") + query.lastError().text());
        query.clear();
        return false;
    }

    const QHash<QString, QVariant> oldCache = getAllSettingsMap();
    QHash<QString, QVariant> cache;
    bool existingValueChanged = false;
    while (query.next()) {
        const QString key = query.value(0).toString();
        if (!m_keys.contains(key))
            continue;
        const QVariant value = query.value(1);
        const auto old = oldCache.constFind(key);
        // Only keys present in both the old cache and the table are compared, so a first load
        // never sets this.
        if (old != oldCache.constEnd() && !sameValue(old.value(), value))
            existingValueChanged = true;
        cache.insert(key, value);
    }
    query.finish();

    bool result = true;
    // Some keys have no row yet. Each key whose insert succeeds gets a null cache entry, whose
    // empty text makes the getters return their defaults.
    if (cache.size() != m_keys.size()) {
        bool inserted = false;
        QSqlQuery insert = connection->query();
        for (const QString& key : m_keys) {
            if (cache.contains(key))
                continue;
            // Once the connection has closed, the remaining inserts are skipped instead of each
            // failing in turn.
            if (!connection->isOpen())
                continue;
            insert.prepare(INSERT_SETTINGS_TEMPLATE);
            insert.bindValue(KEY_PARAM, key);
            insert.bindValue(VALUE_PARAM, QString(QLatin1String("")));
            if (insert.exec()) {
                cache.insert(key, QVariant());
                inserted = true;
            } else {
                connection->noteError(insert.lastError());
                logLine(Log::ERROR, Q_FUNC_INFO,
                        QStringLiteral("Can't save this settings:") + key + QStringLiteral(" value:")
                            + QStringLiteral(" Error: ") + insert.lastError().text());
                insert.clear();
            }
        }
        // With keys missing, the load counts as done only when at least one insert succeeded.
        // Otherwise the cache stays as it was and the timer, or reload's schedule, tries again.
        if (!inserted && !existingValueChanged)
            result = false;
        else
            result = inserted;
    }

    if (result) {
        {
            // The whole cache is replaced in one step under the write lock, so a reader sees
            // either all old or all new values.
            std::unique_lock<std::shared_mutex> cacheLocker(m_cacheLock);
            m_cache = cache;
        }
        logLine(Log::DEBUG, Q_FUNC_INFO, QStringLiteral(" Loaded! Emit signal!"));
        // The loaded flag is set before changed() goes out, so receivers already see canChange()
        // true.
        setLoaded(true);
        notifyChanged();
    }

    if (ownTransaction && !connection->commitTransaction()) {
        logLine(Log::ERROR, nullptr, QStringLiteral("Cannot commit transaction while load settings"));
        return false;
    }
    return result;
}

bool BaseSettings::reload()
{
    if (loadSettings(nullptr))
        return true;
    // Readers keep the last cached values; only the flag drops, so the next timerEvent does not
    // return early and loads again.
    setLoaded(false);
    scheduleLoad(retryLoadDelayMs);
    return false;
}

QVariant BaseSettings::get(const QString& key) const
{
    std::shared_lock<std::shared_mutex> locker(m_cacheLock);
    const auto it = m_cache.constFind(key);
    // A missing key looks like an empty stored value, so every typed getter falls back to its
    // default.
    if (it == m_cache.constEnd())
        return QVariant(QString(QLatin1String("")));
    return it.value();
}

int BaseSettings::getInt(const QString& key, int defaultValue) const
{
    const QVariant value = get(key);
    // Example: an empty text gives the default, "12" gives 12, and a non-numeric text gives 0
    // rather than the default.
    return value.toString().isEmpty() ? defaultValue : value.toInt();
}

unsigned int BaseSettings::getUInt(const QString& key, int defaultValue) const
{
    const QVariant value = get(key);
    // A negative default wraps: -1 becomes 4294967295 with a 32-bit unsigned int.
    return value.toString().isEmpty() ? static_cast<unsigned int>(defaultValue) : value.toUInt();
}

bool BaseSettings::getBool(const QString& key, bool defaultValue) const
{
    const QVariant value = get(key);
    // Under QVariant's string conversion, any non-empty text other than "0" or "false" (in any
    // case) reads as true.
    return value.toString().isEmpty() ? defaultValue : value.toBool();
}

QString BaseSettings::getString(const QString& key, const QString& defaultValue) const
{
    const QVariant value = get(key);
    const QString text = value.toString();
    return text.isEmpty() ? defaultValue : text;
}

QVector<int> BaseSettings::getPositiveInts(const QString& key, const QVector<int>& defaultValue) const
{
    QVector<int> values;
    // Example: "30, 60,x,-5" gives 30 and 60. An empty text splits into one empty part that fails
    // to parse, which gives the default.
    for (const QString& part : get(key).toString().split(QLatin1Char(','))) {
        bool ok = false;
        const int value = part.trimmed().toInt(&ok);
        if (ok && value > 0)
            values.append(value);
    }
    return values.isEmpty() ? defaultValue : values;
}

QHash<QString, QVariant> BaseSettings::getAllSettingsMap() const
{
    std::shared_lock<std::shared_mutex> locker(m_cacheLock);
    return m_cache;
}

bool BaseSettings::set(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection,
                       bool restartFlag)
{
    if (key.isEmpty())
        return false;
    logLine(Log::DEBUG, Q_FUNC_INFO,
            QStringLiteral(" Set new settings: ") + key + QStringLiteral(" value: ") + loggableValue(key, value));

    bool raiseRestart = false;
    {
        // Held across compare, write and cache update, so two writers of one
        // key cannot interleave.
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        QVariant cached;
        {
            std::shared_lock<std::shared_mutex> cacheLocker(m_cacheLock);
            const auto it = m_cache.constFind(key);
            // A key that is not cached is refused: before the first load every set fails, and keys
            // outside the group's list never reach the cache.
            if (it == m_cache.constEnd())
                return false;
            cached = it.value();
        }
        // An unchanged value, compared as text, succeeds with no database write, no signal and no
        // restart flag.
        if (sameValue(cached, value)) {
            logLine(Log::DEBUG, Q_FUNC_INFO,
                    QStringLiteral(" Not need change settings: ") + key + QStringLiteral(" value: ")
                        + loggableValue(key, value) + QStringLiteral(" because new value = old value"));
            return true;
        }
        // This call enters m_mutex a second time, which the recursive mutex allows. The cache is
        // patched only after the row is written, so a failed write leaves the cached value as it
        // was.
        if (!updateOneSettings(key, value, connection))
            return false;
        {
            std::unique_lock<std::shared_mutex> cacheLocker(m_cacheLock);
            m_cache.insert(key, value);
        }
        // Decided while the lock is held, but acted on after the lock is released.
        raiseRestart = restartFlag && needRestartOnChange();
    }
    // Outside the group's mutex: the receivers of updateServerState() rebuild
    // pipelines that read settings.
    if (raiseRestart)
        setNeedRestart();
    notifyChanged();
    return true;
}

bool BaseSettings::updateOneSettings(const QString& key, const QVariant& value,
                                     QSharedPointer<SqlConnection> connection)
{
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    {
        std::shared_lock<std::shared_mutex> cacheLocker(m_cacheLock);
        const auto it = m_cache.constFind(key);
        // Repeats set's comparison so that callers coming here directly also skip writes that
        // change nothing. Unlike set, this method neither patches the cache nor announces the
        // change.
        if (it != m_cache.constEnd() && sameValue(it.value(), value))
            return true;
    }
    if (!ensureConnection(connection)) {
        logLine(Log::ERROR, Q_FUNC_INFO, QStringLiteral(" Can't save settings to DB. DB not available!"));
        logLine(Log::ERROR, Q_FUNC_INFO,
                QStringLiteral(" DB not open. Can't save this settings:") + key + QStringLiteral(" value:")
                    + loggableValue(key, value));
        return false;
    }
    bool ownTransaction = false;
    if (!connection->joinOrStartTransaction(ownTransaction))
        return false;
    QSqlQuery update = connection->query();
    QSqlQuery insert = connection->query();
    if (!update.prepare(UPDATE_SETTINGS_TEMPLATE)) {
        connection->noteError(update.lastError());
        logLine(Log::ERROR, nullptr, QStringLiteral("Can not prepare query (") + update.lastError().text() + ')');
        return false;
    }
    if (!insert.prepare(INSERT_SETTINGS_TEMPLATE)) {
        connection->noteError(insert.lastError());
        logLine(Log::ERROR, nullptr, QStringLiteral("Can not prepare query (") + insert.lastError().text() + ')');
        return false;
    }
    const QString text = storedText(value);
    const auto failed = [&](QSqlQuery& query) {
        connection->noteError(query.lastError());
        logLine(Log::ERROR, Q_FUNC_INFO,
                QStringLiteral("Can't save this settings: '") + key + QStringLiteral("' value: '")
                    + loggableValue(key, value) + QStringLiteral("' Error: ") + query.lastError().text());
        return false;
    };
    update.bindValue(VALUE_PARAM, text);
    update.bindValue(KEY_PARAM, key);
    if (!update.exec())
        return failed(update);
    if (update.numRowsAffected() == 0) {
        // The row is missing (deleted behind our back, or a key that is not
        // cached, like the HL7 host keys).
        insert.bindValue(KEY_PARAM, key);
        insert.bindValue(VALUE_PARAM, text);
        if (!insert.exec())
            return failed(insert);
    }
    // Commits only a transaction this call opened; inside a caller's transaction the row stays
    // uncommitted until that caller commits.
    if (ownTransaction)
        return connection->commitTransaction();
    return true;
}

bool BaseSettings::updateListOfSettings(const QVariantHash& values, QSharedPointer<SqlConnection> connection,
                                        bool restartFlag)
{
    bool changedSomething = false;
    bool loaded = false;
    {
        std::lock_guard<std::recursive_mutex> locker(m_mutex);
        if (!ensureConnection(connection)) {
            logLine(Log::ERROR, Q_FUNC_INFO, QStringLiteral(" Can't save settings to DB. DB not available!"));
            logLine(Log::ERROR, Q_FUNC_INFO, QStringLiteral(" DB not open. Can't save settings."));
            return false;
        }
        bool ownTransaction = false;
        if (!connection->joinOrStartTransaction(ownTransaction))
            return false;
        QSqlQuery insert = connection->query();
        QSqlQuery update = connection->query();
        if (!insert.prepare(INSERT_SETTINGS_TEMPLATE) || !update.prepare(UPDATE_SETTINGS_TEMPLATE)) {
            logLine(Log::ERROR, nullptr,
                    QStringLiteral("Can not prepare query (") + insert.lastError().text() + update.lastError().text()
                        + ')');
            if (ownTransaction)
                connection->rollbackTransaction();
            return false;
        }

        QVariantList insertKeys, insertValues, updateKeys, updateValues;
        const QHash<QString, QVariant> cache = getAllSettingsMap();
        // Example: with A cached as "1" and B not cached, the values {A:"2", B:"x", C:"y"} put B
        // in the insert batch and A in the update batch, and drop C when C is not one of the
        // group's keys; A:"1" would be dropped as unchanged.
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (!m_keys.contains(it.key()))
                continue;
            const auto cached = cache.constFind(it.key());
            if (cached == cache.constEnd()) {
                insertKeys << it.key();
                insertValues << storedText(it.value());
            } else if (!sameValue(cached.value(), it.value())) {
                updateKeys << it.key();
                updateValues << storedText(it.value());
            } else {
                continue;
            }
            changedSomething = true;
        }

        const auto runBatch = [&](QSqlQuery& query, const QVariantList& keys, const QVariantList& texts,
                                  const QString& what) {
            if (keys.isEmpty())
                return true;
            // Binding lists makes execBatch run the statement once for each key and value pair, in
            // list order.
            query.bindValue(KEY_PARAM, keys);
            query.bindValue(VALUE_PARAM, texts);
            if (query.execBatch())
                return true;
            connection->noteError(query.lastError());
            logLine(Log::ERROR, Q_FUNC_INFO, what + query.lastError().text());
            query.clear();
            // When the update batch fails after inserts succeeded, this rollback also discards
            // those inserts; a joined transaction is left to its owner.
            if (ownTransaction)
                connection->rollbackTransaction();
            return false;
        };
        if (!runBatch(insert, insertKeys, insertValues, QStringLiteral("Can't insert list settings. Error: ")))
            return false;
        if (!runBatch(update, updateKeys, updateValues, QStringLiteral("Can't update list settings. Error: ")))
            return false;
        if (ownTransaction && !connection->commitTransaction())
            return false;

        // The cache is refilled from the table rather than patched, and the change is announced if
        // that succeeds. The return value reports this reload, after the rows have already been
        // written.
        loaded = loadSettings(connection);
    }
    // Raised outside m_mutex, as in set, and only when some key actually changed.
    if (changedSomething && loaded && restartFlag && needRestartOnChange())
        setNeedRestart();
    return loaded;
}

bool BaseSettings::removeTree(const QString& pattern, QSharedPointer<SqlConnection> connection)
{
    // Deletes rows only: the cache and the loaded flag are untouched, so removed keys keep their
    // cached values until the next load.
    std::lock_guard<std::recursive_mutex> locker(m_mutex);
    if (!ensureConnection(connection)) {
        logLine(Log::ERROR, Q_FUNC_INFO,
                QStringLiteral(" Can't remove tree from settings  DB. DB not available! Prefix is: ") + pattern);
        return false;
    }
    QSqlQuery query = connection->query();
    if (!query.prepare(DELETE_SETTINGS_LIKE_TEMPLATE)) {
        connection->noteError(query.lastError());
        query.clear();
        return false;
    }
    query.bindValue(KEY_PARAM, pattern);
    if (!query.exec()) {
        connection->noteError(query.lastError());
        query.clear();
        return false;
    }
    return true;
}

void BaseSettings::notifyChanged()
{
    if (!SettingsChangeBatch::holdChanged(this))
        emit changed();
}

void BaseSettings::setNeedRestart()
{
    if (SettingsChangeBatch::holdRestart())
        return;
    // Process-wide: isNeedRestart() on any group reads this one flag.
    g_need_restart.store(true);
    ServerState::getInstance()->setNeedRestart(true);
    ServerState::getInstance()->update();
}

void BaseSettings::resetNeedRestartFlag()
{
    // Unlike setNeedRestart, clearing is never held back by an open SettingsChangeBatch.
    g_need_restart.store(false);
    ServerState::getInstance()->setNeedRestart(false);
    ServerState::getInstance()->update();
}
