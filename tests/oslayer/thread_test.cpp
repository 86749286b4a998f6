#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "oslayer/thread.h"

namespace {

TEST(Thread, IdsAreTheKernelsAndDifferPerThread) {
    EXPECT_EQ(kos::currentThreadId(), static_cast<int>(::getpid()));  // the main thread
    std::vector<int> ids(4);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < ids.size(); ++i)
        threads.emplace_back([&ids, i] { ids[i] = kos::currentThreadId(); });
    for (auto& t : threads)
        t.join();
    std::set<int> distinct(ids.begin(), ids.end());
    distinct.insert(kos::currentThreadId());
    EXPECT_EQ(distinct.size(), ids.size() + 1);
}

}  // namespace
