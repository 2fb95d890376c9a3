#include "dicom/retrieve/InstancesAhead.h"

#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace {

// Decoding is CPU work: one thread per core for all retrieves together, apart
// from the global pool, whose short database tasks must not queue behind it.
// A static object, so the process waits for running tasks before the
// toolkit's own statics go.
QThreadPool& workers()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(QThread::idealThreadCount());
        return true;
    }();
    Q_UNUSED(sized);
    return pool;
}

// Enough in hand that every worker has one to prepare while the sending
// loop consumes the one before.
int instancesInHandLimit()
{
    return 2 * workers().maxThreadCount();
}

} // namespace

struct InstancesAhead::Slot
{
    std::unique_ptr<Instance> instance;
    qint64 bytes = 0;
    std::mutex mutex;
    std::condition_variable ready;
    bool done = false;
};

InstancesAhead::InstancesAhead(std::vector<Source> sources, Prepare prepare)
    : m_sources(std::move(sources))
    , m_prepare(std::make_shared<const Prepare>(std::move(prepare)))
    , m_abandoned(std::make_shared<std::atomic<bool>>(false))
{
    fill();
}

InstancesAhead::~InstancesAhead()
{
    m_abandoned->store(true);
}

void InstancesAhead::fill()
{
    const int limit = instancesInHandLimit();
    while (m_nextSource < m_sources.size() && static_cast<int>(m_inHand.size()) < limit) {
        const Source& source = m_sources[m_nextSource];
        const qint64 bytes = QFileInfo(source.path).size();
        if (!m_inHand.empty() && m_bytesInHand + bytes > bytesAheadLimit)
            break;
        auto slot = std::make_shared<Slot>();
        slot->instance = std::make_unique<Instance>();
        slot->instance->path = source.path;
        slot->instance->sopClassUid = source.sopClassUid;
        slot->bytes = bytes;
        m_bytesInHand += bytes;
        m_inHand.push_back(slot);
        ++m_nextSource;
        workers().start([slot, prepare = m_prepare, abandoned = m_abandoned] {
            if (!abandoned->load())
                (*prepare)(*slot->instance);
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->done = true;
            slot->ready.notify_one();
        });
    }
}

std::unique_ptr<InstancesAhead::Instance> InstancesAhead::takeNext()
{
    fill();
    if (m_inHand.empty())
        return nullptr;
    const std::shared_ptr<Slot> slot = m_inHand.front();
    m_inHand.pop_front();
    m_bytesInHand -= slot->bytes;
    // The next ones start while this one is awaited and sent.
    fill();
    std::unique_lock<std::mutex> lock(slot->mutex);
    slot->ready.wait(lock, [&slot] { return slot->done; });
    return std::move(slot->instance);
}
