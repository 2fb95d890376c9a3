#include "core/pipeline/OperationHandlerManager.h"
#include "core/pipeline/PipelineContext.h"

#include <gtest/gtest.h>

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

// The per-operation record of the test pipeline: the journal of what ran.
struct Journal
{
    QStringList entries;
};

} // namespace
Q_DECLARE_METATYPE(Journal)

namespace {

Journal journalOf(const PipelineContext& context)
{
    return context.getContextData().value<Journal>();
}

void append(PipelineContext* context, const QString& entry)
{
    Journal journal = journalOf(*context);
    journal.entries << entry;
    context->setContextData(journal);
}

class ScriptedCommand : public Command
{
public:
    ScriptedCommand(QString name, CommandResult result) : m_name(std::move(name)), m_result(result) {}
    CommandResult execute(PipelineContext* context) const override
    {
        append(context, QStringLiteral("exec ") + m_name);
        return m_result;
    }
    void rollback(PipelineContext* context) const override { append(context, QStringLiteral("undo ") + m_name); }

private:
    QString m_name;
    CommandResult m_result;
};

struct PipelineCase
{
    const char* description;
    std::vector<CommandResult> results;
    bool expectedResult;
    QStringList expectedJournal;
};

class PipelineRun : public ::testing::TestWithParam<PipelineCase>
{
};

TEST_P(PipelineRun, RunsCommandsInOrderAndRollsBackFromLastToFirst)
{
    const PipelineCase& c = GetParam();
    OperationHandler handler;
    for (size_t i = 0; i < c.results.size(); ++i)
        handler.addCommand(std::make_unique<ScriptedCommand>(QString::number(i + 1), c.results[i]));

    PipelineContext context;
    context.setContextData(Journal());
    EXPECT_EQ(handler.process(&context), c.expectedResult) << c.description;
    EXPECT_EQ(journalOf(context).entries, c.expectedJournal) << c.description;
}

const CommandResult goOn;

INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineRun,
    ::testing::Values(
        PipelineCase{"empty list succeeds", {}, true, {}},
        PipelineCase{"all go on", {goOn, goOn, goOn}, true, {"exec 1", "exec 2", "exec 3"}},
        PipelineCase{"first handled stops without rollback",
                     {CommandResult::Handled, goOn, goOn},
                     true,
                     {"exec 1"}},
        PipelineCase{"second of three fails: rollback of third, second and first",
                     {goOn, CommandResult::Failed, goOn},
                     false,
                     {"exec 1", "exec 2", "undo 3", "undo 2", "undo 1"}},
        PipelineCase{"both flags count as handled",
                     {goOn, CommandResult::Failed.handled(), goOn},
                     true,
                     {"exec 1", "exec 2"}},
        PipelineCase{"last fails", {goOn, CommandResult().failed()}, false,
                     {"exec 1", "exec 2", "undo 2", "undo 1"}}));

TEST(CommandResultTest, FlagsAreKeptWhenTheOtherIsAdded)
{
    EXPECT_FALSE(CommandResult().isHandled());
    EXPECT_FALSE(CommandResult().isFailed());
    EXPECT_TRUE(CommandResult::Handled.failed().isHandled());
    EXPECT_TRUE(CommandResult::Handled.failed().isFailed());
    EXPECT_TRUE(CommandResult::Failed.handled().isFailed());
}

// ---------------------------------------------------------------- manager

// Blocks each run until the test lets it go, and records the handler
// generation it ran on.
struct Gate
{
    QSemaphore entered;
    QSemaphore release;
};

class GatedCommand : public Command
{
public:
    GatedCommand(Gate* gate, int generation) : m_gate(gate), m_generation(generation) {}
    CommandResult execute(PipelineContext* context) const override
    {
        append(context, QString::number(m_generation));
        if (m_gate) {
            m_gate->entered.release();
            m_gate->release.acquire();
        }
        return CommandResult::Handled;
    }

private:
    Gate* m_gate;
    int m_generation;
};

class GenerationManager : public OperationHandlerManager
{
public:
    explicit GenerationManager(Gate* gate) : OperationHandlerManager(build(gate, 0)), m_gate(gate) {}
    std::atomic<int> generations{0};
    std::atomic<bool> gateNewHandlers{false};

protected:
    OperationHandler* generatePipeline() override
    {
        const int generation = ++generations;
        return build(gateNewHandlers ? m_gate : nullptr, generation);
    }

private:
    static OperationHandler* build(Gate* gate, int generation)
    {
        auto* handler = new OperationHandler();
        handler->addCommand(std::make_unique<GatedCommand>(gate, generation));
        return handler;
    }
    Gate* m_gate;
};

class Caller : public QThread
{
public:
    explicit Caller(OperationHandlerManager* manager) : m_manager(manager) {}
    void run() override
    {
        context.setContextData(Journal());
        result = m_manager->handle(&context);
    }
    PipelineContext context;
    bool result = false;

private:
    OperationHandlerManager* m_manager;
};

class Rebuilder : public QThread
{
public:
    explicit Rebuilder(OperationHandlerManager* manager) : m_manager(manager) {}
    void run() override { m_manager->reinitializePipeline(); }

private:
    OperationHandlerManager* m_manager;
};

TEST(OperationHandlerManagerTest, RebuildWaitsForRunningCallersAndLaterCallersUseTheNewHandler)
{
    Gate gate;
    GenerationManager manager(&gate);

    std::vector<std::unique_ptr<Caller>> running;
    for (int i = 0; i < 3; ++i) {
        running.push_back(std::make_unique<Caller>(&manager));
        running.back()->start();
    }
    gate.entered.acquire(3); // all three are inside handle()

    Rebuilder rebuilder(&manager);
    rebuilder.start();
    // The rebuild cannot finish while callers are active.
    EXPECT_FALSE(rebuilder.wait(200));
    EXPECT_EQ(manager.generations.load(), 0);

    Caller late(&manager);
    late.start();
    EXPECT_FALSE(late.wait(100)); // waits for the rebuild

    gate.release.release(2);
    EXPECT_FALSE(rebuilder.wait(100));
    EXPECT_EQ(manager.generations.load(), 0);
    gate.release.release(1);

    ASSERT_TRUE(rebuilder.wait(10000));
    ASSERT_TRUE(late.wait(10000));
    for (auto& caller : running) {
        ASSERT_TRUE(caller->wait(10000));
        EXPECT_TRUE(caller->result);
        EXPECT_EQ(journalOf(caller->context).entries, QStringList{"0"});
    }
    EXPECT_EQ(manager.generations.load(), 1);
    EXPECT_TRUE(late.result);
    EXPECT_EQ(journalOf(late.context).entries, QStringList{"1"});
}

TEST(OperationHandlerManagerTest, TwoRebuildsAtOnceReplaceTheHandlerTwice)
{
    Gate gate;
    GenerationManager manager(&gate);
    Caller blocker(&manager);
    blocker.start();
    gate.entered.acquire();

    Rebuilder first(&manager);
    Rebuilder second(&manager);
    first.start();
    second.start();
    EXPECT_FALSE(first.wait(100));
    gate.release.release();
    ASSERT_TRUE(first.wait(10000));
    ASSERT_TRUE(second.wait(10000));
    ASSERT_TRUE(blocker.wait(10000));
    EXPECT_EQ(manager.generations.load(), 2);

    PipelineContext context;
    context.setContextData(Journal());
    EXPECT_TRUE(manager.handle(&context));
    EXPECT_EQ(journalOf(context).entries, QStringList{"2"});
}

TEST(OperationHandlerManagerTest, ManyConcurrentCallersAllRunWhileRebuildsHappen)
{
    GenerationManager manager(nullptr);
    std::vector<std::unique_ptr<QThread>> threads;
    std::atomic<int> succeeded{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back(QThread::create([&manager, &succeeded] {
            for (int i = 0; i < 200; ++i) {
                PipelineContext context;
                context.setContextData(Journal());
                if (manager.handle(&context) && journalOf(context).entries.size() == 1)
                    ++succeeded;
            }
        }));
        threads.back()->start();
    }
    for (int i = 0; i < 20; ++i)
        manager.reinitializePipeline();
    for (auto& thread : threads)
        ASSERT_TRUE(thread->wait(30000));
    EXPECT_EQ(succeeded.load(), 8 * 200);
    EXPECT_EQ(manager.generations.load(), 20);
}

} // namespace
