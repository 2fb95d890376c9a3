/*
 * Tests the command pipeline and the manager that rebuilds it while it is in use. Each
 * PipelineContext carries a Journal that the commands append to, so a test compares the recorded
 * order with an expected list. The parameterised cases check that OperationHandler runs commands
 * in order, stops on a handled result, and on failure records an undo for every command in the
 * list from last to first. The manager tests use gated commands and standard threads to show that
 * reinitializePipeline waits for callers already inside handle(), that callers arriving meanwhile
 * wait and then run on the new handler, and that concurrent calls and rebuilds lose no call.
 */
#include "core/pipeline/OperationHandlerManager.h"
#include "core/pipeline/PipelineContext.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The per-operation record of the test pipeline: the journal of what ran.
struct Journal
{
    QStringList entries;
};

} // namespace
// Registers Journal with QVariant so it can be stored as context data and read back with
// value<Journal>().
Q_DECLARE_METATYPE(Journal)

namespace {

Journal journalOf(const PipelineContext& context)
{
    // Returns a copy, or an empty Journal if the context data holds no Journal.
    return context.getContextData().value<Journal>();
}

// The update goes to a copy, so the changed journal must be stored back into the context or it is
// lost.
void append(PipelineContext* context, const QString& entry)
{
    Journal journal = journalOf(*context);
    journal.entries << entry;
    context->setContextData(journal);
}

class ScriptedCommand : public Command
{
public:
    // The command's fixed result lets each case script exactly where the pipeline handles or
    // fails.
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
    // Commands are named 1, 2, 3 and so on after their position, which is what the expected
    // journals refer to.
    for (size_t i = 0; i < c.results.size(); ++i)
        handler.addCommand(std::make_unique<ScriptedCommand>(QString::number(i + 1), c.results[i]));

    PipelineContext context;
    // Seeds an empty journal so that the first append reads a Journal.
    context.setContextData(Journal());
    EXPECT_EQ(handler.process(&context), c.expectedResult) << c.description;
    EXPECT_EQ(journalOf(context).entries, c.expectedJournal) << c.description;
}

// A default result has neither flag set, meaning go on to the next command.
const CommandResult goOn;

// Example "second of three fails": 1 runs, 2 runs and fails, then undos follow for 3, 2 and 1, and
// the call returns false. When both flags are set, handled wins: the run stops without rollback
// and returns true.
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

// handled() and failed() each return a result with their flag added and the flag already set kept.
TEST(CommandResultTest, FlagsAreKeptWhenTheOtherIsAdded)
{
    EXPECT_FALSE(CommandResult().isHandled());
    EXPECT_FALSE(CommandResult().isFailed());
    EXPECT_TRUE(CommandResult::Handled.failed().isHandled());
    EXPECT_TRUE(CommandResult::Handled.failed().isFailed());
    EXPECT_TRUE(CommandResult::Failed.handled().isFailed());
}

// ---------------------------------------------------------------- manager
// Standard threads and primitives throughout, so that ThreadSanitizer sees
// every synchronisation of the test itself.

class Semaphore
{
public:
    void release(int n = 1)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_count += n;
        // Every waiter is woken because each one may be waiting for a different count.
        m_cv.notify_all();
    }
    void acquire(int n = 1)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits until n permits are there and takes them all at once, so acquire(3) returns only
        // after three releases.
        m_cv.wait(lock, [&] { return m_count >= n; });
        m_count -= n;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_count = 0;
};

// Blocks each run until the test lets it go.
struct Gate
{
    // The command releases entered when it starts. The test releases release to let one command
    // finish.
    Semaphore entered;
    Semaphore release;
};

class GatedCommand : public Command
{
public:
    GatedCommand(Gate* gate, int generation) : m_gate(gate), m_generation(generation) {}
    CommandResult execute(PipelineContext* context) const override
    {
        append(context, QString::number(m_generation));
        // Only the first handler's command, generation 0, holds the gate; rebuilt commands get
        // null and run straight through.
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

// Each handler it builds records its generation number in the journal.
class GenerationManager : public OperationHandlerManager
{
public:
    // Generation 0 carries the gate. Each rebuild adds one to generations and gives its command
    // the new number, so a journal shows which handler served a call.
    explicit GenerationManager(Gate* gate) : OperationHandlerManager(build(gate, 0)) {}
    std::atomic<int> generations{0};

protected:
    OperationHandler* generatePipeline() override { return build(nullptr, ++generations); }

private:
    static OperationHandler* build(Gate* gate, int generation)
    {
        auto* handler = new OperationHandler();
        handler->addCommand(std::make_unique<GatedCommand>(gate, generation));
        return handler;
    }
};

// A thread that runs one job and says when it is done.
class Job
{
public:
    explicit Job(std::function<void()> job)
        : m_thread([this, job] {
              job();
              m_done = true;
          })
    {
    }
    // Joins so that no thread outlives the objects its job refers to. A thread that join() has
    // already joined is skipped.
    ~Job()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    // Gives the job a moment; true when it finished. Used only to see that a
    // job is still waiting, never to measure how long something took.
    bool finishedWithin(int ms)
    {
        // Polls in 5 ms steps until the job is done or about ms milliseconds have passed.
        for (int waited = 0; waited < ms && !m_done; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return m_done;
    }
    void join() { m_thread.join(); }

private:
    std::atomic<bool> m_done{false};
    std::thread m_thread;
};

struct CallResult
{
    bool result = false;
    QStringList journal;
};

std::function<void()> callJob(OperationHandlerManager* manager, CallResult* out)
{
    // Each call gets its own context. Results are written through out and read by the test only
    // after join().
    return [manager, out] {
        PipelineContext context;
        context.setContextData(Journal());
        out->result = manager->handle(&context);
        out->journal = journalOf(context).entries;
    };
}

TEST(OperationHandlerManagerTest, RebuildWaitsForRunningCallersAndLaterCallersUseTheNewHandler)
{
    Gate gate;
    GenerationManager manager(&gate);

    CallResult results[3];
    std::vector<std::unique_ptr<Job>> running;
    for (auto& result : results)
        running.push_back(std::make_unique<Job>(callJob(&manager, &result)));
    // Three permits mean all three callers are blocked inside the gated command.
    gate.entered.acquire(3); // all three are inside handle()

    Job rebuild([&manager] { manager.reinitializePipeline(); });
    // The rebuild must neither finish nor build generation 1 while callers are still inside.
    EXPECT_FALSE(rebuild.finishedWithin(200)); // callers are still active
    EXPECT_EQ(manager.generations.load(), 0);

    CallResult lateResult;
    Job late(callJob(&manager, &lateResult));
    // A caller arriving while a rebuild is pending must block instead of running on the old
    // handler.
    EXPECT_FALSE(late.finishedWithin(100)); // waits for the rebuild

    gate.release.release(2);
    // With two of the three callers released, the rebuild still waits for the last one.
    EXPECT_FALSE(rebuild.finishedWithin(100)); // one caller is still inside
    EXPECT_EQ(manager.generations.load(), 0);
    gate.release.release(1);

    rebuild.join();
    late.join();
    for (auto& job : running)
        job->join();
    EXPECT_EQ(manager.generations.load(), 1);
    // The three early callers ran on handler 0 and the late caller on handler 1.
    for (const auto& result : results) {
        EXPECT_TRUE(result.result);
        EXPECT_EQ(result.journal, QStringList{"0"});
    }
    EXPECT_TRUE(lateResult.result);
    EXPECT_EQ(lateResult.journal, QStringList{"1"});
}

TEST(OperationHandlerManagerTest, TwoRebuildsAtOnceReplaceTheHandlerTwice)
{
    Gate gate;
    GenerationManager manager(&gate);
    CallResult blocked;
    Job blocker(callJob(&manager, &blocked));
    gate.entered.acquire();

    // Both rebuilds wait for the blocked caller. Each still builds its own handler, so generation
    // 2 serves the next call.
    Job first([&manager] { manager.reinitializePipeline(); });
    Job second([&manager] { manager.reinitializePipeline(); });
    EXPECT_FALSE(first.finishedWithin(100));
    gate.release.release();
    first.join();
    second.join();
    blocker.join();
    EXPECT_EQ(manager.generations.load(), 2);

    PipelineContext context;
    context.setContextData(Journal());
    EXPECT_TRUE(manager.handle(&context));
    EXPECT_EQ(journalOf(context).entries, QStringList{"2"});
}

TEST(OperationHandlerManagerTest, ManyConcurrentCallersAllRunWhileRebuildsHappen)
{
    // Without a gate, no command blocks: 8 threads make 200 calls each, 1600 in all, racing with
    // 20 rebuilds. Every call must succeed with exactly one journal entry, meaning it ran on one
    // complete handler.
    GenerationManager manager(nullptr);
    std::atomic<int> succeeded{0};
    std::vector<std::unique_ptr<Job>> jobs;
    for (int t = 0; t < 8; ++t) {
        jobs.push_back(std::make_unique<Job>([&manager, &succeeded] {
            for (int i = 0; i < 200; ++i) {
                PipelineContext context;
                context.setContextData(Journal());
                if (manager.handle(&context) && journalOf(context).entries.size() == 1)
                    ++succeeded;
            }
        }));
    }
    for (int i = 0; i < 20; ++i)
        manager.reinitializePipeline();
    for (auto& job : jobs)
        job->join();
    EXPECT_EQ(succeeded.load(), 8 * 200);
    EXPECT_EQ(manager.generations.load(), 20);
}

} // namespace
