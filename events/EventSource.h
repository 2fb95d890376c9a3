#pragma once

#include "events/Event.h"

#include <QObject>

// The one entry point for raising notification events: emit sendEvent with an
// event made by a kind's value constructor. Raising never waits for the
// database or a channel.
class EventSource : public QObject
{
    Q_OBJECT
public:
    static EventSource* getInstance();

signals:
    void sendEvent(const Event& event);

private:
    EventSource();
};
