#include "dicom/retrieve/InstancesAhead.h"
#include "dicom/retrieve/DecodeBudget.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr qint64 MiB = 1024 * 1024;
const QByteArray explicitLittleEndian("1.2.840.10008.1.2.1");
const QByteArray rleLossless("1.2.840.10008.1.2.5");

// A file of `size` bytes that takes no room on the disk.
QString sparseFile(const QTemporaryDir& dir, const QString& name, qint64 size)
{
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.resize(size);
    return file.fileName();
}

// The attributes of an image of 1000 x 500 x 3 samples of 16 bits, 4 frames
// (12,000,000 bytes decoded), without its pixel data, in `syntax`.
QString imageHeader(const QTemporaryDir& dir, const QString& name, E_TransferSyntax syntax)
{
    DcmFileFormat file;
    DcmDataset* dataset = file.getDataset();
    dataset->putAndInsertString(DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7");
    dataset->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7005.1");
    dataset->putAndInsertUint16(DCM_Rows, 1000);
    dataset->putAndInsertUint16(DCM_Columns, 500);
    dataset->putAndInsertUint16(DCM_SamplesPerPixel, 3);
    dataset->putAndInsertUint16(DCM_BitsAllocated, 16);
    dataset->putAndInsertString(DCM_NumberOfFrames, "4");
    const QString path = dir.filePath(name);
    EXPECT_TRUE(file.saveFile(QFile::encodeName(path).constData(), syntax).good());
    return path;
}

} // namespace

// The sending loop must get the instances in the order of the move, each
// with what its own preparation gave, while later ones are prepared at the
// same time on other threads.
TEST(InstancesAhead, HandsOutInOrderWhileLaterOnesArePreparedAtOnce)
{
    constexpr int count = 7;
    constexpr int failing = 3;
    std::vector<InstancesAhead::Source> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back({QStringLiteral("instance-%1").arg(i), QByteArray::number(i)});

    // The first preparation waits until the second has begun: it returns
    // only if two run at once (or after a generous bound, then failing).
    auto secondStarted = std::make_shared<std::promise<void>>();
    std::shared_future<void> second = secondStarted->get_future().share();
    auto overlapped = std::make_shared<std::atomic<bool>>(false);

    InstancesAhead ahead(std::move(sources), [=](InstancesAhead::Instance& instance) {
        const int index = instance.sopClassUid.toInt();
        if (index == 1)
            secondStarted->set_value();
        if (index == 0)
            overlapped->store(second.wait_for(std::chrono::seconds(30)) == std::future_status::ready);
        instance.presentationContextId = static_cast<unsigned char>(2 * index + 1);
        if (index == failing)
            instance.condition = DIMSE_BADDATA;
    });

    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<InstancesAhead::Instance> instance = ahead.takeNext();
        ASSERT_TRUE(instance) << "instance " << i;
        EXPECT_EQ(instance->path, QStringLiteral("instance-%1").arg(i));
        EXPECT_EQ(instance->presentationContextId, 2 * i + 1);
        EXPECT_EQ(instance->condition.bad(), i == failing) << "instance " << i;
    }
    EXPECT_FALSE(ahead.takeNext());
    EXPECT_TRUE(overlapped->load()) << "the second instance was not prepared while the first was";
}

// What is in memory at a time (the instances being prepared or waiting, and
// the one being sent) stays within the limit; one larger than the limit is
// prepared alone and not read into memory beforehand.
TEST(InstancesAhead, MemoryInHandStaysWithinTheLimit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::vector<qint64> sizes{40 * MiB, 40 * MiB, 100 * MiB, 10 * MiB, 10 * MiB, 10 * MiB};
    const int count = int(sizes.size());
    std::vector<InstancesAhead::Source> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back({sparseFile(dir, QString::number(i), sizes[std::size_t(i)]), QByteArray::number(i),
                           explicitLittleEndian});

    // The instances the loop is done with: every one from there on is in
    // memory while another is prepared.
    auto finished = std::make_shared<std::atomic<int>>(0);
    auto overLimit = std::make_shared<std::atomic<int>>(-1);
    auto started = std::make_shared<std::array<std::atomic<bool>, 6>>();
    auto inMemory = std::make_shared<std::array<std::atomic<bool>, 6>>();
    InstancesAhead ahead(std::move(sources), [=](InstancesAhead::Instance& instance) {
        const int index = instance.sopClassUid.toInt();
        qint64 held = 0;
        for (int j = finished->load(); j < index; ++j)
            held += sizes[std::size_t(j)];
        if (held > 0 && held + sizes[std::size_t(index)] > InstancesAhead::bytesAheadLimit)
            overLimit->store(index);
        (*inMemory)[std::size_t(index)] = instance.inMemory;
        (*started)[std::size_t(index)] = true;
    });

    for (int i = 0; i < count; ++i) {
        const std::unique_ptr<InstancesAhead::Instance> instance = ahead.takeNext();
        ASSERT_TRUE(instance) << "instance " << i;
        EXPECT_EQ(instance->sopClassUid.toInt(), i);
        // While this one is "sent", a preparation that would go over the
        // limit has the time to start, and is caught when it does.
        for (int waited = 0; i + 1 < count && !(*started)[std::size_t(i + 1)] && waited < 300; waited += 10)
            QThread::msleep(10);
        finished->store(i + 1);
    }
    EXPECT_FALSE(ahead.takeNext());
    EXPECT_EQ(overLimit->load(), -1) << "instance " << overLimit->load() << " was prepared beyond the limit";
    for (int i = 0; i < count; ++i)
        EXPECT_EQ((*inMemory)[std::size_t(i)].load(), sizes[std::size_t(i)] <= InstancesAhead::bytesAheadLimit)
            << "instance " << i;
}

// A compressed instance costs its file, its decoded pixels and the decoder's
// work buffers of that size, whatever the archive recorded of its syntax; an
// uncompressed one costs its file.
TEST(InstancesAhead, CostCountsDecodedPixelsOfCompressedFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rle = imageHeader(dir, QStringLiteral("rle"), EXS_RLELossless);
    const QString plain = imageHeader(dir, QStringLiteral("plain"), EXS_LittleEndianExplicit);
    constexpr qint64 decoded = 1000 * 500 * 3 * 2 * 4;
    const struct
    {
        QString path;
        QByteArray recorded;
        qint64 pixels;
    } cases[] = {
        {rle, rleLossless, decoded},
        {rle, QByteArray(), decoded},
        {plain, explicitLittleEndian, 0},
        {plain, QByteArray(), 0},
        {dir.filePath(QStringLiteral("missing")), rleLossless, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qPrintable(c.path + QLatin1Char(' ') + QString::fromLatin1(c.recorded)));
        EXPECT_EQ(InstancesAhead::bytesInMemory({c.path, QByteArray(), c.recorded}),
                  QFileInfo(c.path).size() + 2 * c.pixels);
    }
}

// One budget for every retrieve: grants up to the limit, a wait instead of
// a grant past it, an instance larger than the whole budget only alone, and
// those that wait come before those that only try.
TEST(DecodeBudget, GrantsUpToTheLimitAndLetsTheLargeOneGoAlone)
{
    DecodeBudget budget(100);
    DecodeBudget::Grant a = budget.tryTake(60);
    ASSERT_TRUE(a.held());
    EXPECT_FALSE(budget.tryTake(50).held()) << "granted past the limit";
    DecodeBudget::Grant b = budget.tryTake(40);
    EXPECT_TRUE(b.held());
    EXPECT_EQ(budget.inUse(), 100);
    b.release();
    EXPECT_FALSE(budget.tryTake(150).held()) << "a larger-than-budget instance beside another";
    a.release();
    EXPECT_EQ(budget.inUse(), 0);
    DecodeBudget::Grant large = budget.tryTake(150);
    EXPECT_TRUE(large.held()) << "a larger-than-budget instance alone";
    EXPECT_FALSE(budget.tryTake(1).held()) << "granted beside the large one";
    large.release();

    // A waiter gets the bytes once they are given back, before a later try.
    DecodeBudget::Grant held = budget.tryTake(80);
    std::atomic<bool> granted{false};
    std::thread waiter([&] {
        DecodeBudget::Grant grant = budget.take(50, [] { return true; });
        granted = grant.held();
    });
    // 10 more would fit: a refused try means the waiter has queued.
    for (int tries = 0; budget.tryTake(10).held(); ++tries) {
        ASSERT_LT(tries, 5000) << "the waiter never queued";
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(granted.load()) << "granted past the limit while 80 were held";
    held.release();
    waiter.join();
    EXPECT_TRUE(granted.load());
    EXPECT_EQ(budget.inUse(), 0);

    // A wait that is told to stop ends without a grant.
    DecodeBudget::Grant full = budget.tryTake(100);
    const DecodeBudget::Grant none = budget.take(10, [] { return false; });
    EXPECT_FALSE(none.held());
    EXPECT_EQ(budget.inUse(), 100);
}
