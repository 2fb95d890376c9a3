#pragma once

#include <QList>
#include <QPointer>

class BaseSettings;

// Holds back the notifications of settings changes made on the current
// thread (each group's changed() signal and the restart-needed flag with its
// ServerState::update()) until the changes are committed. A bulk import
// writes many values inside one database transaction; listeners must not
// rebuild services from values that a rollback may still take back.
//
// One batch per thread at a time; it is thread-local, so changes made on
// other threads notify as usual. commit() sends the held notifications once
// each; a batch destroyed without commit() drops them (the caller reloads
// the groups after its rollback, and that reload notifies).
class SettingsChangeBatch
{
public:
    SettingsChangeBatch();
    ~SettingsChangeBatch();
    SettingsChangeBatch(const SettingsChangeBatch&) = delete;
    SettingsChangeBatch& operator=(const SettingsChangeBatch&) = delete;

    void commit();
    // Ends the batch without a notification, before the caller's reload.
    void discard();

    // For the settings groups: true when a batch of this thread took the
    // notification over.
    static bool holdChanged(BaseSettings* group);
    static bool holdRestart();

private:
    SettingsChangeBatch* m_outer = nullptr;
    QList<QPointer<BaseSettings>> m_changed;
    bool m_restart = false;
};
