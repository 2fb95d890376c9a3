#pragma once

#include <mutex>
#include <shared_mutex>

#include "core/Log.h"
#include "core/SqlConnection.h"

#include <QHash>
#include <QObject>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>
#include <QVariant>

#include <atomic>

// Statements on the SETTINGS table shared by the settings groups.
extern const QString LOAD_ALL_SETTINGS_SQL;
extern const QString LOAD_SETTINGS_BY_PARAM_SQL_TEMPLATE;
extern const QString INSERT_SETTINGS_TEMPLATE;
extern const QString UPDATE_SETTINGS_TEMPLATE;
extern const QString DELETE_SETTINGS_LIKE_TEMPLATE;
extern const QString KEY_PARAM;
extern const QString VALUE_PARAM;

// One group of settings kept as rows of SETTINGS (PARAM, VALUE). The group
// knows its fixed keys, loads them into a cache 100 ms after it is created
// (retrying every 500 ms until that works, inserting missing keys with an
// empty value), serves typed reads with defaults from the cache and writes
// changes through at once.
//
// Locks: m_mutex (recursive) serialises loading and every database write of
// the group; it is held while the group uses a database connection, so the
// pool's mutex is taken inside it. m_cacheLock guards m_cache: readers on any
// thread take it for reading for one lookup, a load swaps the whole cache
// under it for writing. The loaded flag is atomic. The load timer lives on
// the thread of the object (the main thread at run time).
class BaseSettings : public QObject
{
    Q_OBJECT
public:
    BaseSettings(const QStringList& keys, QObject* parent = nullptr);
    ~BaseSettings() override;

    virtual bool loadSettings(QSharedPointer<SqlConnection> connection);
    virtual bool needRestartOnChange() const { return true; }

    // The cached value, or an empty text for a key that is not cached.
    QVariant get(const QString& key) const;
    // An empty cached text (missing key, inserted key, empty VALUE) gives the
    // default; anything else is converted as QVariant converts it.
    int getInt(const QString& key, int defaultValue) const;
    unsigned int getUInt(const QString& key, int defaultValue) const;
    bool getBool(const QString& key, bool defaultValue) const;
    QString getString(const QString& key, const QString& defaultValue) const;
    // A comma-separated list of positive integers (a series of waits); the
    // default when the text holds none.
    QVector<int> getPositiveInts(const QString& key, const QVector<int>& defaultValue) const;

    bool set(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection, bool restartFlag);
    bool updateOneSettings(const QString& key, const QVariant& value, QSharedPointer<SqlConnection> connection);
    bool updateListOfSettings(const QVariantHash& values, QSharedPointer<SqlConnection> connection, bool restartFlag);
    bool removeTree(const QString& pattern, QSharedPointer<SqlConnection> connection);

    // A snapshot of the cache (a copy: the cache may be replaced at any time).
    QHash<QString, QVariant> getAllSettingsMap() const;
    const QStringList& keys() const { return m_keys; }
    bool canChange() const { return m_loaded.load(); }
    bool isNeedRestart() const { return g_need_restart.load(); }

    // Reads the group again from the table, replacing the cache in place.
    // Readers on other threads keep working on the old values meanwhile. When
    // the table cannot be read the group counts as unloaded and its timer
    // retries, as after its creation.
    bool reload();

    // Raises the restart-needed flag and announces it; inside an open
    // SettingsChangeBatch of this thread only once the batch commits.
    static void setNeedRestart();
    static void resetNeedRestartFlag();

    // True for keys whose values must never appear in clear in a log line
    // (passwords, keys, cookies).
    static bool isSecretKey(const QString& key);
    // The value as a log line may show it.
    static QString loggableValue(const QString& key, const QVariant& value);

signals:
    void changed();

protected:
    void timerEvent(QTimerEvent* event) override;
    void setLoaded(bool loaded) { m_loaded.store(loaded); }
    // Emits changed(), or leaves it to the open SettingsChangeBatch of this
    // thread.
    void notifyChanged();
    std::recursive_mutex& mutex() const { return m_mutex; }
    // "<type name> <signature><message>" with the source tag "Main".
    void logLine(Log::LogLevel level, const char* signature, const QString& message) const;

private:
    void scheduleLoad(int ms);

    int m_timerId = 0;
    std::atomic<bool> m_loaded{false};
    mutable std::recursive_mutex m_mutex;
    mutable std::shared_mutex m_cacheLock;
    QHash<QString, QVariant> m_cache;
    const QStringList m_keys;

    static std::atomic<bool> g_need_restart;
};
