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
    // Attempts at one event before it fails; 0 (the default) sets no count,
    // so that an event is retried until its lifetime is spent.
    int getProcessEventAttemptCount() const;
    // The waits between the attempts at one event: 1 s, 10 s, 1 min, 5 min,
    // 30 min, then the last for every later attempt.
    QVector<int> getRetryDelaysMs() const;

    bool setEventLifetime(int hours, QSharedPointer<SqlConnection> connection);
    bool setEventCheckIntervalSeconds(int seconds, QSharedPointer<SqlConnection> connection);
    // Stores at least 1.
    bool setProcessEventAttemptCount(int count, QSharedPointer<SqlConnection> connection);
};
