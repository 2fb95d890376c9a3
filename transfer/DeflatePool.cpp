/*
 * Runs a fixed set of worker threads that cut the listed files into pieces in file order, deflate
 * each piece outside the lock and park it in a ring of slots indexed by its sequence number.
 * next() hands those pieces to the single consumer strictly in sequence. claim() moves a shared
 * cursor (file index, open descriptor, offset) under m_lock, so sequence numbers follow the files'
 * order. A file's descriptor is shared by the jobs of its pieces and closes when the last of them
 * lets go. Workers sleep on m_mayClaim while the window is full, and the consumer sleeps on
 * m_pieceReady until its next slot fills.
 */
#include "transfer/DeflatePool.h"

#include <QFile>

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Owns one descriptor, shared through shared_ptr by the pieces of its file; it closes when the
// last owner drops it, so a file stays open only while a piece of it is claimed or being read.
struct DeflatePool::OpenFile
{
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

// Example: four threads and no window give m_window 16 and m_wakeRoom min(4, 8) = 4; one thread
// with window 1 gives max(1, min(1, 0)) = 1. An empty path list starts with claims ended, so the
// first next() returns false at once.
DeflatePool::DeflatePool(QVector<QString> paths, int level, int threads, qint64 pieceSize, int window)
    : m_paths(std::move(paths))
    , m_level(level)
    , m_pieceSize(std::max<qint64>(pieceSize, 1))
    , m_window(window > 0 ? window : 4 * std::max(threads, 1))
    , m_wakeRoom(std::max(1, std::min(std::max(threads, 1), m_window / 2)))
    , m_slots(static_cast<size_t>(m_window))
    , m_claimsEnded(m_paths.isEmpty())
{
    // A thread count of zero or less still gets one worker, as the window arithmetic above
    // assumes.
    for (int i = 0; i < std::max(threads, 1); ++i)
        m_workers.emplace_back([this] { work(); });
}

DeflatePool::~DeflatePool()
{
    {
        // Stopping is set under the lock so that no worker misses it between checking its
        // predicate and sleeping; a worker in the middle of a piece finishes and stores it, then
        // sees the flag and exits.
        std::lock_guard<std::mutex> locker(m_lock);
        m_stopping = true;
    }
    m_mayClaim.notify_all();
    for (std::thread& worker : m_workers)
        worker.join();
}

bool DeflatePool::next(Piece& piece)
{
    std::unique_lock<std::mutex> locker(m_lock);
    if (m_stopping)
        return false;
    // A slot is reused only after its piece was taken: workers claim only while m_claimed <
    // m_taken + m_window, so the outstanding sequences map to distinct slots.
    Slot& slot = m_slots[static_cast<size_t>(m_taken % m_window)];
    // Also ends the wait when no claim is left and every claimed piece has been taken, which is
    // the normal end of the list.
    m_pieceReady.wait(locker, [&] { return slot.ready || (m_claimsEnded && m_taken == m_claimed); });
    if (!slot.ready)
        return false;
    piece = std::move(slot.piece);
    // Leaves the slot in its default state rather than as a moved-from piece.
    slot.piece = Piece();
    slot.ready = false;
    ++m_taken;
    // Nothing after a failed file is wanted: the workers still busy with
    // later pieces drop them.
    if (piece.failure != Failure::None)
        m_stopping = true;
    // Example: with window 16 and wake room 4, the workers are woken only once 12 or fewer pieces
    // are outstanding, that is with room for four claims; a stop always wakes them so that they
    // can exit.
    const bool wake = m_stopping || m_claimed - m_taken <= m_window - m_wakeRoom;
    locker.unlock();
    if (wake)
        m_mayClaim.notify_all();
    return true;
}

void DeflatePool::recycle(QByteArray buffer)
{
    std::lock_guard<std::mutex> locker(m_lock);
    // As many as can be in use at once; more would only hold memory.
    if (m_spare.size() < static_cast<size_t>(m_window + m_workers.size()))
        m_spare.push_back(std::move(buffer));
}

// Called by workers with m_lock held. The sequence number is taken before anything can fail, so a
// failed open still fills its slot in order and ends the list there.
bool DeflatePool::claim(Job& job)
{
    if (m_claimsEnded)
        return false;
    job.sequence = m_claimed++;
    Piece& piece = job.piece;
    if (!m_spare.empty()) {
        piece.deflated = std::move(m_spare.back());
        m_spare.pop_back();
    }
    piece.file = m_file;
    if (!m_open) {
        // Opened once for all of its pieces; the last of them to be read
        // closes it.
        const QByteArray path = QFile::encodeName(m_paths.at(m_file));
        // An empty path counts as an open failure without a system call, and only regular files
        // are accepted.
        const int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        struct stat status{};
        if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
            if (fd >= 0)
                ::close(fd);
            piece.first = piece.last = true;
            piece.failure = Failure::OpenFailed;
            m_claimsEnded = true;
            return true;
        }
        m_open = std::make_shared<OpenFile>(fd);
        m_openSize = status.st_size;
        m_offset = 0;
    }
    job.file = m_open;
    job.offset = m_offset;
    piece.fileSize = m_openSize;
    // Example: a 2.5 MiB file with 1 MiB pieces gives pieces of 1, 1 and 0.5 MiB, the third marked
    // last; an empty file gives one zero-byte piece that is both first and last.
    piece.inputSize = std::min(m_pieceSize, m_openSize - m_offset);
    piece.first = m_offset == 0;
    m_offset += piece.inputSize;
    piece.last = m_offset >= m_openSize;
    if (piece.last) {
        // Drops only the cursor's reference; the claimed jobs keep the file open until they have
        // read it.
        m_open.reset();
        if (++m_file == m_paths.size())
            m_claimsEnded = true;
    }
    return true;
}

DeflatePool::Failure DeflatePool::deflate(Job& job, QByteArray& levelBuffer, QByteArray& input) const
{
    const qint64 size = job.piece.inputSize;
    // pread at the piece's own offset lets several workers read one descriptor at once without a
    // shared file position; a short read continues where it stopped.
    for (qint64 done = 0; done < size;) {
        const ssize_t read = ::pread(job.file->fd, input.data() + done, static_cast<size_t>(size - done),
                                     static_cast<off_t>(job.offset + done));
        if (read < 0 && errno == EINTR)
            continue;
        // Short of the size seen at opening: the file shrank or the disk failed.
        if (read <= 0)
            return Failure::ReadFailed;
        done += read;
    }
    auto* in = reinterpret_cast<uint8_t*>(input.data());
    job.piece.crc = crc32_gzip_refl(0, in, static_cast<uint64_t>(size));

    // Incompressible input comes out as stored blocks, a few bytes per 64 KiB
    // over its size, behind at most one block header.
    QByteArray& out = job.piece.deflated;
    // Reserved, so that neither this nor the resize to the deflated size
    // gives back a recycled buffer's room.
    const int room = static_cast<int>(size + size / 1024 + ISAL_DEF_MAX_HDR_SIZE + 64);
    out.reserve(room);
    out.resize(room);
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.level = static_cast<uint32_t>(m_level);
    stream.level_buf = reinterpret_cast<uint8_t*>(levelBuffer.data());
    stream.level_buf_size = static_cast<uint32_t>(levelBuffer.size());
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.next_in = in;
    stream.avail_in = static_cast<uint32_t>(size);
    stream.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream.avail_out = static_cast<uint32_t>(out.size());
    stream.end_of_stream = job.piece.last ? 1 : 0;
    // Only the last piece ends the stream. Every earlier piece ends with a full flush, so the next
    // piece, deflated in a separate call, starts on a byte boundary.
    stream.flush = job.piece.last ? NO_FLUSH : FULL_FLUSH;
    // The stateless call must take the whole piece in one go; input left unconsumed counts as a
    // failure, as an error code does.
    if (isal_deflate_stateless(&stream) != COMP_OK || stream.avail_in != 0)
        return Failure::DeflateFailed;
    out.resize(static_cast<int>(stream.total_out));
    return Failure::None;
}

void DeflatePool::work()
{
    // The deflater's hash tables, as large as its highest level needs, kept
    // for all of the worker's pieces.
    QByteArray levelBuffer(ISAL_DEF_LVL3_DEFAULT, Qt::Uninitialized);
    // One input buffer per worker, reused for every piece; pieceSize bounds every read into it.
    QByteArray input(static_cast<int>(m_pieceSize), Qt::Uninitialized);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> locker(m_lock);
            m_mayClaim.wait(locker,
                            [this] { return m_stopping || m_claimsEnded || m_claimed < m_taken + m_window; });
            if (m_stopping || !claim(job))
                break;
        }
        if (job.piece.failure == Failure::None) {
            job.piece.failure = deflate(job, levelBuffer, input);
            // Released before the lock is taken, so a file's descriptor closes as soon as its last
            // piece has been read.
            job.file.reset();
            if (job.piece.failure != Failure::None)
                job.piece.deflated.clear();
        }
        {
            std::lock_guard<std::mutex> locker(m_lock);
            if (job.piece.failure != Failure::None)
                m_claimsEnded = true;
            Slot& slot = m_slots[static_cast<size_t>(job.sequence % m_window)];
            slot.piece = std::move(job.piece);
            slot.ready = true;
        }
        // Only the consumer waits on m_pieceReady, so waking one thread is enough.
        m_pieceReady.notify_one();
    }
}
