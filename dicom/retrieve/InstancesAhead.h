#pragma once

#include "dicom/retrieve/DecodeBudget.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/ofstd/ofcond.h>

#include <QByteArray>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

// Reads (and converts) the instances of one retrieve ahead of its sending
// loop, on a pool of worker threads that every retrieve shares, sized to the
// machine's cores. The loop takes them in order, one at a time, so what
// goes on the association and how it is counted stay as if each were read
// when its turn came.
//
// At most a few instances per worker thread, and no more than
// `bytesAheadLimit` of memory, are taken in hand before the loop asks for
// them; the one the loop is sending counts until it asks for the next. What
// an instance costs is what it holds once prepared: its stored bytes, and
// when it is stored compressed its pixels decoded, since the destination may
// need them converted, and the decoder's work buffers of about that size. One that costs more than the limit is taken only
// when nothing else is in hand, nothing is taken beside it, and it is not
// read ahead (`inMemory` is false): one stored uncompressed is read from its
// file while it is sent. Besides its own limit, every retrieve takes what an
// instance holds from the process's DecodeBudget before reading it: with
// something in hand it leaves the instance for later when the budget is
// spent, with nothing it waits for its turn. Only the owner's thread calls the
// member functions. Each instance in hand lives in a slot shared with its
// task: the task fills the slot and then sets `done` under the slot's mutex.
// When the owner goes, tasks not yet started skip their work and running
// ones finish on their own; nothing waits for them.
class InstancesAhead
{
public:
    struct Instance
    {
        QString path;
        QByteArray sopClassUid;
        DcmFileFormat file;
        OFCondition condition = EC_Normal;
        // The context of the association on which it is to go.
        unsigned char presentationContextId = 0;
        // Whether the preparation reads the whole file into memory.
        bool inMemory = true;
    };
    // Runs on a worker thread: fills the file, the condition and the
    // context from the path and the SOP class. It may touch nothing that
    // another thread changes.
    using Prepare = std::function<void(Instance&)>;
    struct Source
    {
        QString path;
        QByteArray sopClassUid;
        // As the archive recorded it; unknown or empty, the file tells.
        QByteArray transferSyntaxUid;
    };

    static constexpr qint64 bytesAheadLimit = 64 * 1024 * 1024;

    InstancesAhead(std::vector<Source> sources, Prepare prepare);
    ~InstancesAhead();
    InstancesAhead(const InstancesAhead&) = delete;
    InstancesAhead& operator=(const InstancesAhead&) = delete;

    // The next instance in order, once prepared; null past the last.
    std::unique_ptr<Instance> takeNext();

    // Waits for every task of every retrieve, at the process's stop, before
    // the codecs that they may be using go.
    static void waitForWorkers();

    // The memory the instance holds once prepared (see above).
    static qint64 bytesInMemory(const Source& source);

private:
    struct Slot;
    void fill();

    std::vector<Source> m_sources;
    std::size_t m_nextSource = 0;
    std::deque<std::shared_ptr<Slot>> m_inHand;
    // Of the instances in hand and of the one being sent.
    qint64 m_bytesInHand = 0;
    qint64 m_bytesSending = 0;
    // The decode budget's share of the one being sent.
    DecodeBudget::Grant m_sendingGrant;
    // The cost of m_sources[m_nextSource] once known (-1 before), so a
    // file that waits for room is looked at once.
    qint64 m_nextBytes = -1;
    std::shared_ptr<const Prepare> m_prepare;
    std::shared_ptr<std::atomic<bool>> m_abandoned;
};
