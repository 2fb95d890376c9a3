/*
 * Reads and stores the timing of notification events: lifetime, check interval, attempt count and
 * retry delays. Each falls back to a built-in default when its key is unset.
 */
#include "settings/EventsSettings.h"

#include "settings/SettingsKeys.h"

#include <limits>

using namespace SettingsKeys::Events;

EventsSettings::EventsSettings(QObject* parent) : BaseSettings({Lifetime, CheckInterval, AttemptsProcess, RetryDelays}, parent)
{
    setObjectName(QStringLiteral("EventsSettings"));
}

EventsSettings::~EventsSettings() = default;

int EventsSettings::getEventLifetime() const { return getInt(Lifetime, 24); }
int EventsSettings::getEventCheckIntervalSeconds() const { return getInt(CheckInterval, 10); }

int EventsSettings::getEventCheckIntervalMs() const
{
    // For example, 3,000,000 s gives 3,000,000,000 ms, above INT_MAX, so 2,147,483,647 is
    // returned; a negative interval gives 0.
    const qint64 ms = qint64(getEventCheckIntervalSeconds()) * 1000;
    return int(qBound<qint64>(0, ms, std::numeric_limits<int>::max()));
}

// A negative stored count reads as 0, the same as no count.
int EventsSettings::getProcessEventAttemptCount() const { return qMax(0, getInt(AttemptsProcess, 0)); }

QVector<int> EventsSettings::getRetryDelaysMs() const
{
    return getPositiveInts(RetryDelays, {1000, 10000, 60000, 300000, 1800000});
}

bool EventsSettings::setEventLifetime(int hours, QSharedPointer<SqlConnection> connection)
{
    return set(Lifetime, hours, connection, true);
}
bool EventsSettings::setEventCheckIntervalSeconds(int seconds, QSharedPointer<SqlConnection> connection)
{
    return set(CheckInterval, seconds, connection, true);
}
bool EventsSettings::setProcessEventAttemptCount(int count, QSharedPointer<SqlConnection> connection)
{
    // The 0 default can therefore only come from an unset key, never from this setter.
    return set(AttemptsProcess, count <= 0 ? 1 : count, connection, true);
}
