/*
 * Batches form a per-thread stack through m_outer. Construction pushes a batch, and commit(),
 * discard() or destruction pops it only when it is on top. Because commit() pops before emitting,
 * settings changed by listeners during its signals go to the outer batch or notify at once. Groups
 * destroyed since they were held are skipped through QPointer.
 */
#include "settings/SettingsChangeBatch.h"

#include "settings/BaseSettings.h"

namespace {
thread_local SettingsChangeBatch* t_batch = nullptr;
}

SettingsChangeBatch::SettingsChangeBatch() : m_outer(t_batch)
{
    t_batch = this;
}

SettingsChangeBatch::~SettingsChangeBatch()
{
    if (t_batch == this)
        t_batch = m_outer;
}

void SettingsChangeBatch::commit()
{
    if (t_batch == this)
        t_batch = m_outer;
    const QList<QPointer<BaseSettings>> changed = m_changed;
    const bool restart = m_restart;
    m_changed.clear();
    m_restart = false;
    for (const QPointer<BaseSettings>& group : changed) {
        if (group)
            emit group->changed();
    }
    if (restart)
        BaseSettings::setNeedRestart();
}

void SettingsChangeBatch::discard()
{
    if (t_batch == this)
        t_batch = m_outer;
    m_changed.clear();
    m_restart = false;
}

bool SettingsChangeBatch::holdChanged(BaseSettings* group)
{
    if (!t_batch)
        return false;
    // The linear scan holds each group once, however often it changes, so commit() emits its
    // changed() a single time.
    for (const QPointer<BaseSettings>& held : t_batch->m_changed) {
        if (held == group)
            return true;
    }
    t_batch->m_changed.append(QPointer<BaseSettings>(group));
    return true;
}

bool SettingsChangeBatch::holdRestart()
{
    if (!t_batch)
        return false;
    t_batch->m_restart = true;
    return true;
}
