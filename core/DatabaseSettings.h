#pragma once

#include "core/SettingsSingltoneTemlate.h"

#include <QObject>
#include <QString>

// Names of the environment variables that carry the database connection.
extern const char* const DB_ADDRESS;
extern const char* const DB_PORT;
extern const char* const DB_NAME;
extern const char* const DB_USER;
extern const char* const LL_SGWBRTTW;
extern const char* const DB_DRIVER_NAME;
extern const char* const DB_MAX_CONNECTION;

// True when the container marker file exists ("/.docker", or the path in
// QUARVINE_DOCKER_MARKER for tests).
bool isContainer();

// The database connection parameters, read once from the environment when the
// object is first reached and never changed afterwards.
class DatabaseSettings : public QObject, public SettingsSingltoneTemlate<DatabaseSettings>
{
    Q_OBJECT
public:
    DatabaseSettings();

    bool settingsIsLoaded() const { return m_loaded; }
    QString getDatabaseHost() const { return m_host; }
    int getDatabasePort() const { return m_port; }
    int getMaxConnectionsNumber() const { return m_maxConnections; }
    QString getDatabaseUser() const { return m_user; }
    QString getDatabasePass() const { return m_password; }
    QString getDatabaseName() const { return m_databaseName; }
    QString getDatabaseDriverName() const { return m_driverName; }
    QString settingsLocation() const { return m_settingsLocation; }
    bool canChanded() const { return false; }
    bool isPostgres() const { return m_driverName == QLatin1String("QPSQL"); }

    bool loadSettings();
    bool loadConnectionDataFromEnvironment();

signals:
    void changed();
    void driverNameChanged();

private:
    QString m_host;
    int m_port = 0;
    int m_maxConnections = 0;
    QString m_user;
    QString m_password;
    QString m_databaseName;
    QString m_driverName;
    QString m_settingsLocation;
    bool m_loaded = false;
    // Why the last load failed, for the log; empty when it succeeded.
    QString m_problem;
};
