/*
 * Reads and writes the log settings through the BaseSettings getters and setters, each getter with
 * a fixed fallback when nothing is stored.
 */
#include "settings/LogingSettings.h"

#include "settings/SettingsKeys.h"

using namespace SettingsKeys::Logging;

// These four keys are the group's only keys.
LogingSettings::LogingSettings(QObject* parent) : BaseSettings({Level, MaxFileSize, MaxFileCount, Dir}, parent)
{
    setObjectName(QStringLiteral("LogingSettings"));
}

LogingSettings::~LogingSettings() = default;

QString LogingSettings::defaultLogDir()
{
    return Log::defaultDirectory();
}

QString LogingSettings::getLogLevel() const
{
    return getString(Level, QStringLiteral("INFO"));
}

int LogingSettings::getLogMaxFileSizeMb() const
{
    return getInt(MaxFileSize, 100);
}

// Megabytes are shifted left by 20 in 64 bits: the default of 100 gives 104857600 bytes, and 4096
// gives 4294967296 without overflow.
qint64 LogingSettings::getLogMaxFileSize() const
{
    return qMax<qint64>(0, getLogMaxFileSizeMb()) << 20;
}

int LogingSettings::getLogMaxFileCount() const
{
    return getInt(MaxFileCount, 20);
}

QString LogingSettings::getLogDir() const
{
    // With no stored directory, Log's default directory is used.
    return getString(Dir, defaultLogDir());
}

bool LogingSettings::setLogLevel(const QString& level, QSharedPointer<SqlConnection> connection)
{
    return set(Level, level, connection, true);
}

bool LogingSettings::setLogMaxFileSizeMb(int megabytes, QSharedPointer<SqlConnection> connection)
{
    return set(MaxFileSize, megabytes, connection, true);
}

bool LogingSettings::setLogMaxFileCount(int count, QSharedPointer<SqlConnection> connection)
{
    return set(MaxFileCount, count, connection, true);
}

bool LogingSettings::setLogDir(const QString& dir, QSharedPointer<SqlConnection> connection)
{
    return set(Dir, dir, connection, true);
}
