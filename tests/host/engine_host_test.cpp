// The engine's dialog messages through KelMain while no engine connection is selected.
#include "host/host_fixture.h"

#include "engine/engineapi.h"

namespace {

using hosttest::HostTest;

TEST_F(HostTest, EngineDialogsNeedASelectedConnection) {
    ASSERT_EQ(host.CreateDriver(), 0);
    for (std::uint32_t dwMessage : {KEL_DRV_SET_DIALOG, KEL_DRV_SET_MORE})
        EXPECT_EQ(host.Send(dwMessage, 0, 0), KelPackError(KEL_ERR_NO_ENGINE_SELECTED, 0)) << dwMessage;
}

} // namespace
