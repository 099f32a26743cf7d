/*
 * Checks the lock counting of the device base class through a subclass that counts calls to the
 * device-level hooks. Lock reaches its hook on nested calls too, whereas ReleaseLock calls the
 * unlock hook when the count returns to zero. The last test covers the plain base class: timeout,
 * result check and iteration.
 */
#include <gtest/gtest.h>

#include "device/log_capture.h"
#include "core/sdkdev.h"

namespace {

class CountingDev : public SDKDevC {
public:
    void LockDevice() override {
        ++iLocks;
        // Thrown after counting, so a failed attempt still shows in iLocks.
        if (bFailLock) throw static_cast<int>(KEL_ERR_SOFTWARE);
    }
    void UnlockDevice() override { ++iUnlocks; }
    int iLocks = 0;
    int iUnlocks = 0;
    bool bFailLock = false;
};

TEST(DeviceLock, OnlyTheLastReleaseUnlocks) {
    CountingDev dev;
    dev.Lock();
    dev.Lock();
    EXPECT_EQ(dev.iLocks, 2);
    dev.ReleaseLock();
    EXPECT_EQ(dev.iUnlocks, 0);
    EXPECT_EQ(dev.GetLockCount(), 1);
    dev.ReleaseLock();
    EXPECT_EQ(dev.iUnlocks, 1);
    EXPECT_EQ(dev.GetLockCount(), 0);
}

TEST(DeviceLock, ReleaseBelowZeroThrows) {
    CountingDev dev;
    try {
        dev.ReleaseLock();
        FAIL() << "no error";
    } catch (int iCode) {
        EXPECT_EQ(iCode, KEL_ERR_LOCKCOUNT);
    }
    // The refused release must leave the count at 0, not -1, or the next pair would be out of
    // step.
    EXPECT_EQ(dev.GetLockCount(), 0);
    EXPECT_EQ(dev.iUnlocks, 0);

    // A balanced pair afterwards still locks and unlocks the device.
    const std::size_t mark = logcapture::Mark();
    dev.Lock();
    dev.ReleaseLock();
    EXPECT_EQ(dev.iLocks, 1);
    EXPECT_EQ(dev.iUnlocks, 1);
    EXPECT_TRUE(logcapture::LoggedSince(mark, "Unlocking, new count = 0"));
}

TEST(DeviceLock, FailedLockStillCounts) {
    CountingDev dev;
    dev.bFailLock = true;
    EXPECT_THROW(dev.Lock(), int);
    EXPECT_EQ(dev.GetLockCount(), 1);
    // The count rose despite the throw, so a release is still owed.
    dev.ReleaseLock();
    EXPECT_EQ(dev.iUnlocks, 1);
}

TEST(DeviceBase, BaseOperations) {
    SDKDevC dev;
    EXPECT_EQ(dev.SetTimeout(25000), 25000u);
    EXPECT_EQ(dev.CheckResult(0, nullptr), 0);
    EXPECT_EQ(dev.CheckResult(5, nullptr), 5);
    EXPECT_THROW(dev.CheckResult(KEL_ERR_BADPARAM, nullptr), int);

    const char* pszName = nullptr;
    const char* pszDescription = nullptr;
    // The second round proves that IterateBegin rewinds an exhausted iteration.
    for (int round = 0; round < 2; ++round) {
        dev.IterateBegin();
        ASSERT_TRUE(dev.IterateNext(&pszName, &pszDescription));
        EXPECT_STREQ(pszName, "None");
        EXPECT_STREQ(pszDescription, "n/a");
        EXPECT_FALSE(dev.IterateNext(&pszName, &pszDescription));
    }
}

} // namespace
