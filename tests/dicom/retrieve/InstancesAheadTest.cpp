#include "dicom/retrieve/InstancesAhead.h"

#include <dcmtk/dcmnet/dimse.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <vector>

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
