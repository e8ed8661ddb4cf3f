// LogonAndImpersonate: a logon of one of the machine's accounts, and the
// calling thread acting as it.
#include <future>

#include <gtest/gtest.h>

#include "common/sysutil.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "support/accounts.h"
#include "support/failalloc.h"
#include "support/testroot.h"

namespace {

class LogonTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.SetSetting("accounts", "alice", AccountValue("KESTDOM", true, "a5a1t", "alpha"));
        root_.SetSetting("accounts", "bob", AccountValue("KESTDOM", false, "b5a1t", "bravo"));
        // An account without a name, which no empty user name may reach.
        root_.SetSetting("accounts", "", AccountValue("KESTDOM", false, "n5a1t", "bravo"));
    }
    // Reverting here keeps an impersonation left by a failing check from passing into the next
    // test.
    void TearDown() override { win::RevertToSelf(); }
    TestRoot root_;
};

TEST_F(LogonTest, TheThreadActsAsTheAccountThatLoggedOn) {
    struct Case {
        const char* why;
        const char* caller;  // [user] administrator
        const char* user;
        const char* password;
        const char* domain;
        bool ok;
        bool admin;  // the thread afterwards
    } cases[] = {
        {"right name and password", "1", "bob", "bravo", "KESTDOM", true, false},
        {"an administrator's account", "0", "alice", "alpha", "KESTDOM", false, false},
        {"wrong password", "1", "bob", "alpha", "KESTDOM", false, true},
        {"unknown user", "1", "carol", "bravo", "KESTDOM", false, true},
        {"wrong domain, then the retry with an empty domain", "1", "bob", "bravo", "OTHERDOM", true, false},
        {"empty domain", "1", "bob", "bravo", "", true, false},
        {"empty user name", "1", "", "bravo", "KESTDOM", false, true},
        {"null user", "1", nullptr, "bravo", "KESTDOM", false, true},
        {"null password", "1", "bob", nullptr, "KESTDOM", false, true},
        {"null domain", "1", "bob", "bravo", nullptr, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        root_.SetSetting("user", "administrator", c.caller);
        win::testing::ResetMachine();  // a fresh process token for the caller
        // A failed logon leaves the thread with the caller's rights, so admin follows the caller
        // setting: true under "1", false under "0". Each success leaves the thread as bob, who is
        // no administrator.
        EXPECT_EQ(LogonAndImpersonate(c.user, c.password, c.domain), c.ok);
        EXPECT_EQ(ActsAsAdministrator(), c.admin);
        // Each case must begin with the thread acting as the caller.
        win::RevertToSelf();
    }
}

TEST_F(LogonTest, OtherThreadsKeepTheirRightsUntilRevertToSelf) {
    // The caller starts as an administrator, so losing those rights shows that the impersonation
    // took effect.
    ASSERT_TRUE(ActsAsAdministrator());
    ASSERT_TRUE(LogonAndImpersonate("bob", "bravo", "KESTDOM"));
    EXPECT_FALSE(ActsAsAdministrator());
    // Impersonation belongs to the calling thread only; a new thread still has the process token's
    // rights.
    EXPECT_TRUE(std::async(std::launch::async, ActsAsAdministrator).get());
    EXPECT_TRUE(win::RevertToSelf());
    EXPECT_TRUE(ActsAsAdministrator());
}

TEST_F(LogonTest, NoCopyOfATextMeansNoLogon) {
    for (int n = 0; n < 3; ++n) {
        // For n = 0, 1 and 2 the n-th copy fails. Each failure must end in no logon and leave the
        // thread with the caller's rights.
        FailAllocation(n);
        EXPECT_FALSE(LogonAndImpersonate("bob", "bravo", "KESTDOM")) << "copy " << n;
        EXPECT_TRUE(ActsAsAdministrator()) << "copy " << n;
    }
    FailAllocation(-1);
}

}  // namespace
