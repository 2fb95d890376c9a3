#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <zlib.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Deflates a list of files on several threads ahead of one consumer, which
// takes the results back in the files' order. Each piece of a file
// (pieceSize bytes, the whole of a smaller file) is deflated on its own in
// one call by ISA-L's deflater, several times as fast as zlib or libdeflate
// at level 1 and about as small, into raw deflate data; every piece but a
// file's last ends on a byte boundary (a full flush) and its last ends the
// stream, so a file's pieces, appended in order, are one valid deflate
// stream, and the CRC-32s of its pieces combine into the file's.
//
// At most `window` pieces (four per thread unless given) are read or held at
// a time, claimed but not yet taken by the consumer, so memory stays near
// window x 2 x pieceSize however large the files are. Workers that wait for
// room are woken once there is room for one piece per worker, not for each
// piece taken: waking a sleeping thread can take longer than writing several
// pieces, and the pieces still claimed keep the consumer busy meanwhile.
// A file that cannot be opened or read ends the list: its piece carries the
// failure and nothing after it is read.
//
// m_lock guards the claim cursor, the slots, the spare buffers and
// m_stopping; workers read and deflate outside it. The destructor stops the
// workers and joins them.
class DeflatePool
{
public:
    enum class Failure { None, OpenFailed, ReadFailed, DeflateFailed };

    struct Piece
    {
        int file = -1;
        // The file's size when it was opened; its pieces add up to it.
        qint64 fileSize = 0;
        bool first = false;
        bool last = false;
        QByteArray deflated;
        // Bytes of the file this piece holds, and their CRC-32.
        qint64 inputSize = 0;
        uLong crc = 0;
        Failure failure = Failure::None;
    };

    DeflatePool(QVector<QString> paths, int level, int threads, qint64 pieceSize = 1 << 20, int window = 0);
    ~DeflatePool();
    DeflatePool(const DeflatePool&) = delete;
    DeflatePool& operator=(const DeflatePool&) = delete;

    // The next piece in order, waiting for it; false once every piece has
    // been taken (a failed piece is the last one).
    bool next(Piece& piece);
    // Hands a taken piece's buffer back for a later piece: a buffer that
    // has been written to once costs no page faults the next time.
    void recycle(QByteArray buffer);

private:
    struct OpenFile;
    struct Job
    {
        qint64 sequence = 0;
        std::shared_ptr<OpenFile> file;
        Piece piece;
        qint64 offset = 0;
    };
    struct Slot
    {
        bool ready = false;
        Piece piece;
    };

    void work();
    bool claim(Job& job);
    Failure deflate(Job& job, QByteArray& levelBuffer, QByteArray& input) const;

    const QVector<QString> m_paths;
    const int m_level;
    const qint64 m_pieceSize;
    const int m_window;
    // Free room at which the consumer wakes the workers.
    const int m_wakeRoom;

    std::mutex m_lock;
    std::condition_variable m_mayClaim;
    std::condition_variable m_pieceReady;
    std::vector<Slot> m_slots;
    // The claim cursor: the file being cut and the offset of its next piece.
    int m_file = 0;
    std::shared_ptr<OpenFile> m_open;
    qint64 m_openSize = 0;
    qint64 m_offset = 0;
    bool m_claimsEnded = false;
    // Buffers handed back by the consumer, for the workers' next pieces.
    std::vector<QByteArray> m_spare;
    qint64 m_claimed = 0;
    qint64 m_taken = 0;
    // Set once the consumer has taken a failed piece, or on destruction.
    bool m_stopping = false;

    std::vector<std::thread> m_workers;
};
