/*
 * Implements the process-wide ServerState, whose single instance is a function-local static
 * created on first use. currentExistedTaskTypes() rebuilds the task mask from the reported task
 * types and the current settings, and the isServerHas queries read that mask under a shared lock.
 * The stop-state queries compare the live settings with the last mask, so they turn true when a
 * task type is enabled now but the last report lacked it or found its setting off.
 */
#include "settings/ServerState.h"

#include "settings/ArchivingAndStorageSettings.h"
#include "settings/RegionalPacsSettings.h"
#include "settings/SmtpSettings.h"

ServerState* ServerState::getInstance()
{
    static ServerState state;
    return &state;
}

void ServerState::update()
{
    emit updateServerState();
}

QString ServerState::getWadoAddress() const
{
    std::lock_guard<std::mutex> locker(m_addressMutex);
    return m_wadoAddress;
}

void ServerState::setWadoAddress(const QString& address)
{
    std::lock_guard<std::mutex> locker(m_addressMutex);
    m_wadoAddress = address;
}

int ServerState::mask() const
{
    std::shared_lock<std::shared_mutex> locker(m_lock);
    return m_taskMask;
}

void ServerState::currentExistedTaskTypes(QSet<int> types)
{
    // Read the settings before taking the lock: a group may have to be
    // created, which must not happen under our lock.
    const bool regionalEnabled = RegionalPacsSettings::instance()->regionalEnabled();
    const bool compression = ArchivingAndStorageSettings::instance()->compresLevel() != 0;
    const bool removal = ArchivingAndStorageSettings::instance()->storeDays() > 0;

    // Starts from 0, so a type missing from `types` leaves its bit clear. For example, types
    // {UploadTask, RemoveTask} with uploads enabled and storeDays() 0 give a mask of 1.
    // DatabaseUpdateTask and unknown values set no bit.
    int newMask = 0;
    for (int type : types) {
        switch (type) {
        case UploadTask:
            newMask = regionalEnabled ? (newMask | UploadTaskBit) : (newMask & ~UploadTaskBit);
            break;
        case CompressionTask:
            newMask = compression ? (newMask | CompressionTaskBit) : (newMask & ~CompressionTaskBit);
            break;
        case RemoveTask:
            newMask = removal ? (newMask | RemoveTaskBit) : (newMask & ~RemoveTaskBit);
            break;
        default:
            break;
        }
    }
    // The whole new mask is published in one write under the exclusive lock, so a reader sees
    // either the old mask or the new one, never a mix.
    std::unique_lock<std::shared_mutex> locker(m_lock);
    m_taskMask = newMask;
}

bool ServerState::isServerHasUploadTask() const
{
    return mask() & UploadTaskBit;
}

bool ServerState::isServerHasCompressionTask() const
{
    return mask() & CompressionTaskBit;
}

bool ServerState::isServerHasRemoveTask() const
{
    return mask() & RemoveTaskBit;
}

// Turns true as soon as uploads are enabled in the settings, until the next report brings
// UploadTask with the upload bit set.
bool ServerState::isServerInStopUploadTaskState() const
{
    return RegionalPacsSettings::instance()->regionalEnabled() && !isServerHasUploadTask();
}

bool ServerState::isServerInStopCompressionTaskState() const
{
    return ArchivingAndStorageSettings::instance()->compresLevel() != 0 && !isServerHasCompressionTask();
}

bool ServerState::isServerInStopRemoveTaskState() const
{
    return ArchivingAndStorageSettings::instance()->storeDays() > 0 && !isServerHasRemoveTask();
}

bool ServerState::smtpReady() const
{
    const SmtpSettings* smtp = SmtpSettings::instance();
    // A relay without credentials (a hospital's internal one) is used without
    // AUTH; a login without its password is not configured yet.
    return !smtp->smtpHost().isEmpty() && smtp->smtpPort() > 0
        && smtp->smtpUser().isEmpty() == smtp->smtpPassword().isEmpty();
}
