#include "engine/ModuleClaim.h"
#include "platform/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Without a runtime folder of the session, claims live in /tmp under a name
// that the clean-up of abandoned temporary folders (qel4410-XXXXXX) never
// takes for one of its own, also for a uid of six digits.
TEST(ModuleClaimTest, TheFallbackFolderIsOutOfTheTemporaryCleanUpsReach) {
    for (unsigned uid : {0u, 1000u, 123456u, 999999u, 4294967294u}) {
        const std::string folder = CModuleClaim::FallbackFolder(uid);
        EXPECT_FALSE(qel::platform::IsPrivateTempFolderName(
            std::filesystem::path(folder).filename().string()))
            << folder;
    }
    // The clean-up's own folders are still told apart.
    EXPECT_TRUE(qel::platform::IsPrivateTempFolderName("qel4410-123456"));
}

}  // namespace
