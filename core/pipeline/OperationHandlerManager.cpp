#include "core/pipeline/OperationHandlerManager.h"

#include "core/Log.h"

OperationHandlerManager::OperationHandlerManager(OperationHandler* firstHandler) : m_handler(firstHandler) {}

OperationHandlerManager::~OperationHandlerManager() = default;

bool OperationHandlerManager::handle(PipelineContext* context)
{
    QSharedPointer<OperationHandler> handler;
    {
        QMutexLocker locker(&m_mutex);
        while (m_rebuildPending)
            m_callersMayEnter.wait(&m_mutex);
        ++m_activeCallers;
        handler = m_handler;
    }

    const bool result = handler ? handler->process(context) : false;

    QMutexLocker locker(&m_mutex);
    if (--m_activeCallers == 0)
        m_callersDrained.wakeAll();
    return result;
}

void OperationHandlerManager::reinitializePipeline()
{
    QMutexLocker locker(&m_mutex);
    // Rebuilds never overlap: a second one waits until the first is done.
    while (m_rebuildPending)
        m_callersMayEnter.wait(&m_mutex);
    m_rebuildPending = true;
    while (m_activeCallers > 0)
        m_callersDrained.wait(&m_mutex);

    Log::info(QStringLiteral("OperationHandlerManager: Reinitialize pipeline"), LogRanks::serverCore);
    m_handler.reset(generatePipeline());

    m_rebuildPending = false;
    m_callersMayEnter.wakeAll();
}
