#include "dicom/retrieve/InstancesAhead.h"

#include "dicom/net/AssociationUser.h"
#include "dicom/retrieve/DecodeBudget.h"

#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/cond.h>

#include <condition_variable>
#include <mutex>

namespace {

// Decoding is CPU work: one thread per core for all retrieves together, apart
// from the global pool, whose short database tasks must not queue behind it.
// The stop waits for its tasks (waitForWorkers) before the codecs go; being
// a static object it would otherwise wait only after the toolkit's statics.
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

// The pixels of a file decoded: rows x columns x samples x bytes per sample
// x frames, read from its attributes without touching the pixel data; 0 when
// they cannot be read. The syntax comes from the file when the archive's is
// unknown; an uncompressed file has nothing to decode.
qint64 decodedPixelBytes(const QString& path, const QByteArray& transferSyntaxUid)
{
    const E_TransferSyntax recorded =
        transferSyntaxUid.isEmpty() ? EXS_Unknown : DcmXfer(transferSyntaxUid.constData()).getXfer();
    if (recorded != EXS_Unknown && !DcmXfer(recorded).isEncapsulated())
        return 0;
    DcmFileFormat file;
    if (file.loadFileUntilTag(OFFilename(QFile::encodeName(path).constData()), EXS_Unknown, EGL_noChange, 4096,
                              ERM_autoDetect, DCM_PixelData)
            .bad())
        return 0;
    OFString syntax;
    file.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    if (!DcmXfer(syntax.c_str()).isEncapsulated())
        return 0;
    DcmDataset* dataset = file.getDataset();
    Uint16 rows = 0, columns = 0, samples = 1, bitsAllocated = 0;
    Sint32 frames = 1;
    dataset->findAndGetUint16(DCM_Rows, rows);
    dataset->findAndGetUint16(DCM_Columns, columns);
    dataset->findAndGetUint16(DCM_SamplesPerPixel, samples);
    dataset->findAndGetUint16(DCM_BitsAllocated, bitsAllocated);
    if (dataset->findAndGetSint32(DCM_NumberOfFrames, frames).bad() || frames < 1)
        frames = 1;
    return qint64(rows) * columns * qMax<Uint16>(samples, 1) * ((bitsAllocated + 7) / 8) * frames;
}

} // namespace

qint64 InstancesAhead::bytesInMemory(const Source& source)
{
    // A decoder works in buffers of about the size of what it gives out
    // (the JPEG 2000 one in 32-bit samples): they count while it runs.
    return QFileInfo(source.path).size() + 2 * decodedPixelBytes(source.path, source.transferSyntaxUid);
}

struct InstancesAhead::Slot
{
    std::unique_ptr<Instance> instance;
    qint64 bytes = 0;
    // Its share of the process's decode budget, while it is held.
    DecodeBudget::Grant grant;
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
        if (m_nextBytes < 0)
            m_nextBytes = bytesInMemory(source);
        const qint64 bytes = m_nextBytes;
        const qint64 held = m_bytesInHand + m_bytesSending;
        if (held > 0 && held + bytes > bytesAheadLimit)
            break;
        const bool inMemory = bytes <= bytesAheadLimit;
        // What the process holds for it once prepared: nothing much for an
        // uncompressed file sent from the disk; a compressed one is decoded
        // whole however large.
        const bool decoded = bytes > QFileInfo(source.path).size();
        const qint64 charge = inMemory || decoded ? bytes : 0;
        DecodeBudget::Grant grant;
        if (charge > 0) {
            grant = DecodeBudget::process().tryTake(charge);
            // With something in hand the loop comes back for this one later;
            // with nothing, the retrieve waits for its turn.
            if (!grant.held() && held > 0)
                break;
            if (!grant.held())
                grant = DecodeBudget::process().take(charge, [] { return !AssociationUser::stopping(); });
        }
        m_nextBytes = -1;
        auto slot = std::make_shared<Slot>();
        slot->instance = std::make_unique<Instance>();
        slot->instance->path = source.path;
        slot->instance->sopClassUid = source.sopClassUid;
        slot->instance->inMemory = inMemory;
        slot->bytes = bytes;
        m_bytesInHand += bytes;
        m_inHand.push_back(slot);
        ++m_nextSource;
        if (charge > 0 && !grant.held()) {
            // The server stops while this retrieve waits: nothing more is read.
            slot->instance->condition = makeOFCondition(OFM_dcmnet, DULC_NETWORKCLOSED, OF_error, "The server stops");
            slot->done = true;
            continue;
        }
        slot->grant = std::move(grant);
        workers().start([slot, prepare = m_prepare, abandoned = m_abandoned] {
            if (!abandoned->load())
                (*prepare)(*slot->instance);
            std::lock_guard<std::mutex> lock(slot->mutex);
            slot->done = true;
            slot->ready.notify_one();
        });
    }
}

void InstancesAhead::waitForWorkers()
{
    workers().waitForDone();
}

std::unique_ptr<InstancesAhead::Instance> InstancesAhead::takeNext()
{
    // The loop asks for the next one once it is done with the one before.
    m_bytesSending = 0;
    m_sendingGrant.release();
    fill();
    if (m_inHand.empty())
        return nullptr;
    const std::shared_ptr<Slot> slot = m_inHand.front();
    m_inHand.pop_front();
    m_bytesInHand -= slot->bytes;
    m_bytesSending = slot->bytes;
    // The next ones start while this one is awaited and sent.
    fill();
    std::unique_lock<std::mutex> lock(slot->mutex);
    slot->ready.wait(lock, [&slot] { return slot->done; });
    m_sendingGrant = std::move(slot->grant);
    return std::move(slot->instance);
}
