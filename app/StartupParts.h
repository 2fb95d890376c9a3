#pragma once

#include <QObject>

#include <functional>

class PACSServicesStarter;

// The parts of start-up and shut-down that other areas provide: the garbage
// collector's first run, the notification senders, the AE-title cache, the
// store pipeline, the HL7 manager and the event manager. Each is optional;
// start-up skips a part that is not built yet with a log line, so the server
// never pretends to run something it does not have.
//
// registerBuiltParts() (app/BuiltParts.cpp) fills this in and registers the
// network services and the store's background threads with the service
// starter; it is the one place where a new area's start-up is plugged in.
struct StartupParts
{
    // Removes the files recorded as unremoved; run once on the global pool.
    std::function<void()> collectUnremovedItems;
    // Registers the "email" and "amqp" notification senders (once per process).
    std::function<void()> registerNotifySenders;
    // Refills the AE-title cache from the database.
    std::function<void()> updateAeTitleCache;
    // Creates and frees the C-STORE pipeline manager.
    std::function<void()> createStorePipeline;
    std::function<void()> freeStorePipeline;
    // A new HL7 manager without parent, with the slots reconfigureWorkers()
    // and stopAll() and the signals finished() and listenersStarted() (once,
    // when the listeners of its first configuration have tried their ports).
    std::function<QObject*()> createHl7Manager;
    // Creates the event manager, starts its cleaner and handler and creates
    // the event source; and frees it.
    std::function<void()> startEventManager;
    std::function<void()> freeEventManager;
    // Cuts every outgoing DICOM association and refuses new ones, first thing
    // at stop: a thread waiting on a slow peer ends at once.
    std::function<void()> abortOutgoingAssociations;
    // Ends what outlives the services otherwise: the transfer sessions and
    // the retrieves' read-ahead tasks. Run once the services have stopped,
    // while codecs, pools, settings and the database are still there.
    std::function<void()> endSessions;
};

StartupParts& startupParts();
void registerBuiltParts(PACSServicesStarter* starter);
