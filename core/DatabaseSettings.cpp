/*
 * Reads the database connection parameters from the process environment when the object is built,
 * and stores in m_loaded whether they were complete and valid. loadSettings relies on
 * loadConnectionDataFromEnvironment, which fills the fields, rejects a bad port, connection limit
 * or driver name, and leaves the reason in m_problem. On failure, loadSettings logs that reason
 * and then instructions. Inside a container, those instructions cover only environment variables.
 * Elsewhere they also name the settings file and end with a fatal log.
 */
#include "core/DatabaseSettings.h"

#include "core/Log.h"

#include <QFileInfo>
#include <QProcess>

// Environment variable names, compared exactly and case-sensitively with each entry's name.
const char* const DB_ADDRESS = "DB_ADDRESS";
const char* const DB_PORT = "DB_PORT";
const char* const DB_NAME = "DB_NAME";
const char* const DB_USER = "DB_USER";
const char* const LL_SGWBRTTW = "LL_SGWBRTTW";
const char* const DB_DRIVER_NAME = "DB_DRIVER_NAME";
const char* const DB_MAX_CONNECTION = "DB_MAX_CONNECTION";

namespace {
const char* const loadFunction = "bool DatabaseSettings::loadSettings()";

QString exampleAssignments()
{
    return QStringLiteral("DB_ADDRESS=127.0.0.1\n"
                          "DB_PORT=3306\n"
                          "DB_NAME=pacs_db\n"
                          "DB_USER=db_username\n"
                          "LL_SGWBRTTW=ll_sgwbrttw\n"
                          "DB_DRIVER_NAME=QMYSQL\n"
                          "DB_MAX_CONNECTION=20\n");
}
} // namespace

// The marker path comes from QUARVINE_DOCKER_MARKER and defaults to /.docker. The process counts
// as containerised whenever anything exists at that path, file or directory.
bool isContainer()
{
    const QString marker = qEnvironmentVariable("QUARVINE_DOCKER_MARKER", QStringLiteral("/.docker"));
    return QFileInfo::exists(marker);
}

DatabaseSettings::DatabaseSettings()
{
    setObjectName(QStringLiteral("DatabaseSettings"));
    // In this file the location is used only in log messages. Settings are read from the
    // environment alone.
    m_settingsLocation = QStringLiteral("/etc/quarvine-dicom-server/env.conf");
    m_loaded = loadSettings();
}

bool DatabaseSettings::loadConnectionDataFromEnvironment()
{
    QString portText;
    QString maxText;
    bool portSeen = false;
    bool maxSeen = false;
    for (const QString& entry : QProcess::systemEnvironment()) {
        // Splits at the first '=', so a value may itself contain '='. Entries without '=' are
        // skipped, and a name seen twice keeps its last value.
        const int eq = entry.indexOf('=');
        if (eq < 0)
            continue;
        const QString name = entry.left(eq);
        const QString value = entry.mid(eq + 1);
        if (name == QLatin1String(DB_ADDRESS)) {
            m_host = value;
        } else if (name == QLatin1String(DB_PORT)) {
            portText = value;
            portSeen = true;
        } else if (name == QLatin1String(DB_NAME)) {
            m_databaseName = value;
        } else if (name == QLatin1String(DB_USER)) {
            m_user = value;
        } else if (name == QLatin1String(LL_SGWBRTTW)) {
            m_password = value;
        } else if (name == QLatin1String(DB_DRIVER_NAME)) {
            m_driverName = value;
        } else if (name == QLatin1String(DB_MAX_CONNECTION)) {
            maxText = value;
            maxSeen = true;
        }
    }
    // toInt gives 0 for absent or non-numeric text. DB_PORT=abc gives 0 with portSeen set, so it
    // is reported below. An absent DB_PORT also gives 0, but only fails the completeness check at
    // the end.
    m_port = portText.toInt();
    m_maxConnections = maxText.toInt();

    // A malformed value is refused here with its reason, rather than giving a
    // pool that silently refuses every request (or none) later.
    m_problem.clear();
    // Only the first problem is reported: port, then connection limit, then driver.
    if (portSeen && (m_port < 1 || m_port > 65535))
        m_problem = QStringLiteral("DB_PORT must be a number from 1 to 65535, not \"%1\"").arg(portText);
    else if (maxSeen && m_maxConnections < 1)
        m_problem = QStringLiteral("DB_MAX_CONNECTION must be a positive number, not \"%1\"").arg(maxText);
    else if (!m_driverName.isEmpty() && m_driverName != QLatin1String("QPSQL") && m_driverName != QLatin1String("QMYSQL"))
        m_problem = QStringLiteral("DB_DRIVER_NAME must be QPSQL or QMYSQL, not \"%1\"").arg(m_driverName);
    if (!m_problem.isEmpty())
        return false;

    // Every parameter is required. Malformed numbers were refused above, so a zero here means the
    // variable was absent. An empty driver name gets past the check above and is refused here.
    return m_port != 0 && m_maxConnections != 0 && !m_host.isEmpty() && !m_user.isEmpty() && !m_password.isEmpty()
        && !m_databaseName.isEmpty() && !m_driverName.isEmpty();
}

bool DatabaseSettings::loadSettings()
{
    LOG_DEBUG(LogRanks::root, -1) << loadFunction << "Trying to load DB connection settings from environment variables.";
    if (loadConnectionDataFromEnvironment()) {
        LOG_DEBUG(LogRanks::root, -1) << loadFunction << "Data for connection to DB has been loaded.";
        return true;
    }

    // m_problem is empty when values were only missing, not malformed.
    if (!m_problem.isEmpty())
        LOG_ERROR(LogRanks::root, -1) << loadFunction << "Invalid DB connection parameters: " << m_problem;
    // In a container, the example covers only environment variables, and the function returns
    // without the fatal log.
    if (isContainer()) {
        LOG_ERROR(LogRanks::root, -1) << loadFunction
                                      << "Environment not contains data for connection to DB. Set here when run in "
                                         "environment. Example:\n"
                                      << "-------------------------\n"
                                      << exampleAssignments() << "-------------------------";
        return false;
    }
    LOG_DEBUG(LogRanks::root, -1) << loadFunction << "File " << m_settingsLocation
                                  << " doesn't contain valid data for DB connection. Set it in the file "
                                  << m_settingsLocation << "\nExample file " << m_settingsLocation << ":\n"
                                  << "-------------------------\n"
                                  << "[General]\n"
                                  << exampleAssignments() << "-------------------------\n"
                                  << "or set environment variables before running the application. Example "
                                     "environment variables:\n"
                                  << "-------------------------\n"
                                  << exampleAssignments() << "-------------------------";
    // The function still returns false after this log, like the container branch.
    LOG_FATAL(LogRanks::root, -1) << loadFunction
                                  << "Plaease SET database connection into environment variables. For exaple see "
                                     "documentation aboute deploy Quarvime DICOM server";
    return false;
}
