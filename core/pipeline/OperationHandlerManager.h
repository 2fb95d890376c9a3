#pragma once

#include "core/pipeline/OperationHandler.h"

#include <QObject>
#include <QSharedPointer>

#include <condition_variable>
#include <mutex>

class PipelineContext;

// Owns one handler that many threads run at once, and replaces it with a
// freshly built one (generatePipeline()) while the server runs.
//
// m_mutex guards m_handler, m_rebuildPending and m_activeCallers (standard
// library primitives, so that ThreadSanitizer sees them). It is held
// to enter and leave handle() and during a whole rebuild, never while a
// pipeline runs. A rebuild waits until every running call has returned; calls
// that arrive meanwhile wait and then run on the new handler.
class OperationHandlerManager : public QObject
{
    Q_OBJECT
public:
    explicit OperationHandlerManager(OperationHandler* firstHandler);
    ~OperationHandlerManager() override;

    bool handle(PipelineContext* context);

public slots:
    void reinitializePipeline();

protected:
    virtual OperationHandler* generatePipeline() = 0;

private:
    QSharedPointer<OperationHandler> m_handler;
    bool m_rebuildPending = false;
    int m_activeCallers = 0;
    std::condition_variable m_callersMayEnter;
    std::condition_variable m_callersDrained;
    std::mutex m_mutex;
};
