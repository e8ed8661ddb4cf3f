// The fast paths' off switches: each variable turns off its own fast path
// and no other, and only a value that says so turns it off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fastpaths.h"
#include "support/hostchild.h"

namespace {

// What the helper reports with the variable at index `set` given value, every
// other switch's variable empty (the suite may run with all of them set).
std::string Report(int set, const std::string& value) {
    std::vector<std::string> env;
    for (int i = 0; i < win::kFastPathCount; ++i)
        env.push_back(std::string(win::kFastPathSwitches[i].variable) + "=" + (i == set ? value : ""));
    HostChild child(HelperPath("fastpaths_helper"), {}, env);
    std::string out = child.ReadAll();
    EXPECT_EQ(child.Wait(), 0);
    return out;
}

TEST(FastPathsTest, EachSwitchTurnsOffItsOwnPathOnly) {
    const std::string allOn = std::string(win::kFastPathCount, '1') + "\n";
    for (int i = 0; i < win::kFastPathCount; ++i) {
        const win::FastPathSwitch& entry = win::kFastPathSwitches[i];
        SCOPED_TRACE(entry.variable);
        EXPECT_EQ(static_cast<int>(entry.path), i);
        std::string off = allOn;
        off[i] = '0';
        struct Case {
            const char* value;
            bool turnsOff;
        } cases[] = {{"1", true}, {"yes", true}, {"0", false}, {"", false}};
        for (const Case& c : cases) EXPECT_EQ(Report(i, c.value), c.turnsOff ? off : allOn) << "value " << c.value;
    }
}

}  // namespace
