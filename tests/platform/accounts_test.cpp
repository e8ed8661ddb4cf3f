// The machine's accounts: LogonUserA against [accounts], and a thread that
// impersonates a logged-on account acting with its rights alone.
#include <cctype>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/win.h"
#include "support/accounts.h"
#include "support/testroot.h"

namespace {

using win::DWORD;

// Whether another thread acts as an administrator now.
bool OtherThreadActsAsAdministrator() { return std::async(std::launch::async, ActsAsAdministrator).get(); }

// Whether the calling thread may shut the machine down (its token's
// SeShutdownPrivilege is enabled).
bool MayShutDown() { return win::ExitWindowsEx(win::EWX_SHUTDOWN, 0) != win::FALSE; }

class AccountsTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_.SetSetting("accounts", "alice", AccountValue("KESTDOM", true, "5a1t", "alpha"));
        root_.SetSetting("accounts", "bob", AccountValue("KESTDOM", false, "b0b5a1t", "bravo"));
    }
    void TearDown() override { win::RevertToSelf(); }

    // LogonUserA with writable copies of the texts (null stays null).
    static win::BOOL Logon(const char* user, const char* domain, const char* password, win::HANDLE* token,
                           DWORD type = win::LOGON32_LOGON_INTERACTIVE) {
        std::string u = user ? user : "", d = domain ? domain : "", p = password ? password : "";
        return win::LogonUserA(user ? &u[0] : nullptr, domain ? &d[0] : nullptr, password ? &p[0] : nullptr, type,
                               win::LOGON32_PROVIDER_DEFAULT, token);
    }

    TestRoot root_;
};

TEST_F(AccountsTest, LogonChecksNameDomainAndPasswordAndTheCallersRight) {
    struct Case {
        const char* why;
        const char* caller;  // [user] administrator
        const char* user;
        const char* domain;
        const char* password;
        bool ok;
        DWORD error;
    } cases[] = {
        {"an administrator's name, domain and password", "1", "alice", "KESTDOM", "alpha", true, win::ERROR_SUCCESS},
        {"name and domain compare without regard to case", "1", "BOB", "kestdom", "bravo", true, win::ERROR_SUCCESS},
        {"an empty domain takes the name in any domain", "1", "bob", "", "bravo", true, win::ERROR_SUCCESS},
        {"a null domain too", "1", "bob", nullptr, "bravo", true, win::ERROR_SUCCESS},
        {"the password of another account", "1", "bob", "KESTDOM", "alpha", false, win::ERROR_LOGON_FAILURE},
        {"the password in other letter case", "1", "alice", "KESTDOM", "ALPHA", false, win::ERROR_LOGON_FAILURE},
        {"an unknown user", "1", "carol", "KESTDOM", "alpha", false, win::ERROR_LOGON_FAILURE},
        {"another domain", "1", "alice", "OTHERDOM", "alpha", false, win::ERROR_LOGON_FAILURE},
        {"a caller without the right to log users on", "0", "alice", "KESTDOM", "alpha", false,
         win::ERROR_PRIVILEGE_NOT_HELD},
        {"a null password", "1", "alice", "KESTDOM", nullptr, false, win::ERROR_INVALID_PARAMETER},
        {"a null name", "1", nullptr, "KESTDOM", "alpha", false, win::ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        root_.SetSetting("user", "administrator", c.caller);
        win::testing::ResetMachine();  // a fresh process token for the caller
        win::HANDLE token = reinterpret_cast<win::HANDLE>(1);
        win::SetLastError(12345);
        EXPECT_EQ(Logon(c.user, c.domain, c.password, &token) != win::FALSE, c.ok);
        EXPECT_EQ(win::GetLastError(), c.error);
        if (c.ok) {
            EXPECT_TRUE(win::CloseHandle(token));
            EXPECT_FALSE(win::CloseHandle(token)) << "closed once";
        } else if (c.user && c.password) {
            EXPECT_EQ(token, nullptr);
        }
    }
    win::HANDLE token = nullptr;
    EXPECT_FALSE(Logon("alice", "KESTDOM", "alpha", &token, 3)) << "a network logon";
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(Logon("alice", "KESTDOM", "alpha", nullptr));
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_PARAMETER);
}

// The first account of a name decides; a line without the four fields, a
// kind other than 0 or 1 or a digest that is not 64 hexadecimal digits
// logs no one on.
TEST_F(AccountsTest, OnlyWellFormedAccountsLogOn) {
    const std::string good = AccountValue("KESTDOM", false, "s", "pw");
    const std::string digest = good.substr(good.rfind(';') + 1);
    std::string upper = digest;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // A digest with "g" where an "f" begins a byte.
    std::string pastF;
    for (int salt = 0; pastF.empty(); ++salt) {
        const std::string value = AccountValue("KESTDOM", false, "s" + std::to_string(salt), "pw");
        std::string hex = value.substr(value.rfind(';') + 1);
        for (size_t i = 0; i < hex.size() && pastF.empty(); i += 2)
            if (hex[i] == 'f') pastF = value.substr(0, value.rfind(';') + 1) + hex.replace(i, 1, "g");
    }
    struct Case {
        const char* why;
        std::string value;
        const char* domain;
        bool ok;
    } cases[] = {
        {"well formed", good, "KESTDOM", true},
        {"digest in upper case", "KESTDOM;0;s;" + upper, "KESTDOM", true},
        {"three fields", "KESTDOM;0;s" + digest, "KESTDOM", false},
        {"a fifth field", good + ";x", "KESTDOM", false},
        {"kind 2", "KESTDOM;2;s;" + digest, "KESTDOM", false},
        {"a digest one digit short", "KESTDOM;0;s;" + digest.substr(1), "KESTDOM", false},
        {"a digest one digit long", "KESTDOM;0;s;" + digest + "0", "KESTDOM", false},
        {"a digest with a letter past f", pastF, "KESTDOM", false},
        {"another salt", "KESTDOM;0;t;" + digest, "KESTDOM", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        root_.SetSetting("accounts", "dave", c.value);
        win::HANDLE token = nullptr;
        EXPECT_EQ(Logon("dave", c.domain, "pw", &token) != win::FALSE, c.ok);
        if (token) win::CloseHandle(token);
    }
    // Two accounts of one name: without a domain the first one decides.
    const std::string ini = root_.HostDir() + "/machine.ini";
    WriteHostFile(ini, ReadHostFile(ini) + "\n[accounts]\nBob=" + AccountValue("OTHERDOM", false, "y", "other") + "\n");
    win::testing::ResetMachine();
    win::HANDLE token = nullptr;
    EXPECT_TRUE(Logon("bob", "", "bravo", &token));
    win::CloseHandle(token);
    EXPECT_FALSE(Logon("bob", "", "other", &token));
    EXPECT_TRUE(Logon("bob", "OTHERDOM", "other", &token));
    win::CloseHandle(token);
}

TEST_F(AccountsTest, AnImpersonatingThreadActsWithTheAccountsRightsAlone) {
    win::HANDLE admin = nullptr, standard = nullptr;
    ASSERT_TRUE(Logon("alice", "KESTDOM", "alpha", &admin));
    ASSERT_TRUE(Logon("bob", "KESTDOM", "bravo", &standard));
    // The process's own token may shut down; a fresh logon token has the
    // privilege, disabled.
    win::HANDLE process = nullptr;
    ASSERT_TRUE(win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_ADJUST_PRIVILEGES, &process));
    win::TOKEN_PRIVILEGES shutdown = {1, {{{19, 0}, win::SE_PRIVILEGE_ENABLED}}};
    ASSERT_TRUE(win::AdjustTokenPrivileges(process, win::FALSE, &shutdown, 0, nullptr, nullptr));
    ASSERT_TRUE(ActsAsAdministrator());
    ASSERT_TRUE(MayShutDown());

    ASSERT_TRUE(win::ImpersonateLoggedOnUser(standard));
    EXPECT_FALSE(ActsAsAdministrator());
    EXPECT_FALSE(MayShutDown());
    EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);
    win::HANDLE nested = nullptr;
    EXPECT_FALSE(Logon("alice", "KESTDOM", "alpha", &nested)) << "a standard user may not log users on";
    EXPECT_EQ(win::GetLastError(), win::ERROR_PRIVILEGE_NOT_HELD);
    EXPECT_TRUE(OtherThreadActsAsAdministrator());

    // On a process of a standard user, an administrator's account acts as
    // one on its thread alone.
    root_.SetSetting("user", "administrator", "0");
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(admin));
    EXPECT_TRUE(ActsAsAdministrator());
    EXPECT_FALSE(OtherThreadActsAsAdministrator());
    EXPECT_TRUE(Logon("bob", "KESTDOM", "bravo", &nested)) << "an administrator may log users on";
    EXPECT_TRUE(win::CloseHandle(nested));
    ASSERT_TRUE(win::RevertToSelf());
    EXPECT_FALSE(ActsAsAdministrator());
    EXPECT_TRUE(MayShutDown()) << "the process token's privilege again";
    root_.SetSetting("user", "administrator", "1");

    // The impersonation holds a copy: the handle closes at once, and a
    // privilege enabled in the logon token before counts.
    ASSERT_TRUE(win::AdjustTokenPrivileges(standard, win::FALSE, &shutdown, 0, nullptr, nullptr));
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(standard));
    EXPECT_TRUE(win::CloseHandle(standard));
    EXPECT_TRUE(MayShutDown());
    EXPECT_FALSE(ActsAsAdministrator());
    // A token of the process makes the thread act as the process again.
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(process));
    EXPECT_TRUE(ActsAsAdministrator());
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(admin));
    EXPECT_FALSE(win::ImpersonateLoggedOnUser(standard)) << "closed";
    EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
    EXPECT_TRUE(win::CloseHandle(admin));
    EXPECT_TRUE(win::CloseHandle(process));

    // A machine reset ends every impersonation.
    win::HANDLE again = nullptr;
    ASSERT_TRUE(Logon("bob", "KESTDOM", "bravo", &again));
    ASSERT_TRUE(win::ImpersonateLoggedOnUser(again));
    win::CloseHandle(again);
    EXPECT_FALSE(ActsAsAdministrator());
    win::testing::ResetMachine();
    EXPECT_TRUE(ActsAsAdministrator());
}

}  // namespace
