#include "core/pipeline/OperationHandlerManager.h"

#include "core/Log.h"

OperationHandlerManager::OperationHandlerManager(OperationHandler* firstHandler) : m_handler(firstHandler) {}

OperationHandlerManager::~OperationHandlerManager() = default;

bool OperationHandlerManager::handle(PipelineContext* context)
{
    QSharedPointer<OperationHandler> handler;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_callersMayEnter.wait(lock, [this] { return !m_rebuildPending; });
        ++m_activeCallers;
        handler = m_handler;
    }

    const bool result = handler ? handler->process(context) : false;
    // Let go of the handler before leaving, so that a rebuild destroys the
    // old one itself once the last caller is out.
    handler.reset();

    std::lock_guard<std::mutex> lock(m_mutex);
    if (--m_activeCallers == 0)
        m_callersDrained.notify_all();
    return result;
}

void OperationHandlerManager::reinitializePipeline()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Rebuilds never overlap: a second one waits until the first is done.
    m_callersMayEnter.wait(lock, [this] { return !m_rebuildPending; });
    m_rebuildPending = true;
    m_callersDrained.wait(lock, [this] { return m_activeCallers == 0; });

    Log::info(QStringLiteral("OperationHandlerManager: Reinitialize pipeline"), LogRanks::serverCore);
    m_handler.reset(generatePipeline());

    m_rebuildPending = false;
    m_callersMayEnter.notify_all();
}
