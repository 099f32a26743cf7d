#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "core/entry.h"

namespace {

// Keeps the allocations from being optimised away.
char* volatile g_pSink = nullptr;

TEST(OutOfMemory, FailingAllocationReportsBadAlloc) {
    InstallOutOfMemoryHandler();
    // The handler answers 0, so an allocation that cannot be served fails instead of retrying.
    const std::size_t cbHuge = SIZE_MAX / 4;
    EXPECT_THROW(g_pSink = new char[cbHuge], std::bad_alloc);
    g_pSink = new (std::nothrow) char[cbHuge];
    EXPECT_EQ(g_pSink, nullptr);
    EXPECT_EQ(OutOfMemoryHandler(16), 0);
}

} // namespace
