#pragma once

#include "core/SettingsSingltoneTemlate.h"
#include "settings/BaseSettings.h"

// Notification events: lifetime of sent events, delivery interval and
// delivery attempts.
class EventsSettings : public BaseSettings, public SettingsSingltoneTemlate<EventsSettings>
{
    Q_OBJECT
public:
    explicit EventsSettings(QObject* parent = nullptr);
    ~EventsSettings() override;

    int getEventLifetime() const;
    int getEventCheckIntervalSeconds() const;
    // Seconds times 1000, computed in 64 bits and clamped to 0..INT_MAX.
    int getEventCheckIntervalMs() const;
    int getProcessEventAttemptCount() const;

    bool setEventLifetime(int hours, QSharedPointer<SqlConnection> connection);
    bool setEventCheckIntervalSeconds(int seconds, QSharedPointer<SqlConnection> connection);
    // Stores at least 1.
    bool setProcessEventAttemptCount(int count, QSharedPointer<SqlConnection> connection);
};
