/*
 * Tests the reference-counted start and stop of the common library, the event registry that start
 * builds, and the EventData value type. LibraryTest begins each test with the library stopped and
 * an empty trace ini, and its TearDown clears any injected start failure and stops until the count
 * is zero, so a failing test cannot leave the library started for the next one. EventTest starts
 * the library through LibraryTestEnv and clears g_calls, the shared record that every handler
 * appends to with its own tag, so tests can check which handlers ran, in what order and with what
 * arguments.
 */
#include "common/library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/events.h"
#include "common/ini.h"
#include "common/message.h"
#include "common/strings.h"
#include "library_testenv.h"

namespace {

// A fresh machine with the library stopped.
class LibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        common::testing::ForgetTracePaths();
        // Gives every start in this fixture an empty C:\kxtrace.ini to read. The count assertion
        // that follows catches a start left over from an earlier test here, rather than inside a
        // test.
        ASSERT_TRUE(WriteWinFile("C:\\kxtrace.ini", ""));
        ASSERT_EQ(LibraryStartCount(), 0);
    }
    void TearDown() override {
        // Clears any injected start failure before stopping, so that the stops here and any later
        // starts run normally.
        common::testing::FailStartStep(0);
        while (LibraryStartCount() > 0) LibraryStop();
        common::testing::ForgetTracePaths();
    }

    // The profile cache answers 1 to a write only while it exists.
    static bool ProfileCacheExists() { return ProfileSetString("s", "k", "v", "C:\\probe.ini") == 1; }

    TestRoot root_;
};

// One handler invocation: the event name, the argument, and a tag of 1 for HandlerA, 2 for
// HandlerB and 3 for HandlerAddingB.
struct Call {
    std::string name;
    int32_t argument;
    int handler;
};
// Global because handlers are plain functions without context; EventTest::SetUp empties it before
// each test.
std::vector<Call> g_calls;

int HandlerA(const String* name, int32_t argument) {
    // A null name is recorded as an empty string instead of being dereferenced.
    g_calls.push_back({name ? static_cast<const char*>(*name) : "", argument, 1});
    return 0;
}

int HandlerB(const String* name, int32_t argument) {
    g_calls.push_back({name ? static_cast<const char*>(*name) : "", argument, 2});
    return 0;
}

// Adds HandlerB to the event it is raised for, from inside the raise.
int HandlerAddingB(const String* name, int32_t argument) {
    g_calls.push_back({static_cast<const char*>(*name), argument, 3});
    EventAddHandler(*name, HandlerB);
    return 0;
}

class EventTest : public LibraryTestEnv {
protected:
    void SetUp() override {
        LibraryTestEnv::SetUp();
        g_calls.clear();
    }
    bool Registered(const char* name) {
        // The key length passed to Find counts the terminating NUL, so "ev" is looked up with
        // length 3.
        return EventRegistryGet()->Find(name, static_cast<int32_t>(std::strlen(name)) + 1) != nullptr;
    }
};

}  // namespace

// The first start returns 1 and builds the message cache, the registry and the profile cache. A
// second start only raises the count to 2 and keeps the same pointers. The first stop tears
// nothing down, the second tears everything down and turns traces and asserts off, and a third
// stop at zero still answers 1.
TEST_F(LibraryTest, StartsCountAndBuildOnce) {
    EXPECT_EQ(LibraryStart(), 1);
    IniCache* cache = MessageCache();
    EventRegistry* registry = EventRegistryGet();
    ASSERT_NE(cache, nullptr);
    ASSERT_NE(registry, nullptr);
    EXPECT_TRUE(ProfileCacheExists());
    EXPECT_EQ(LibraryStart(), 1);
    EXPECT_EQ(LibraryStartCount(), 2);
    EXPECT_EQ(MessageCache(), cache);
    EXPECT_EQ(EventRegistryGet(), registry);

    EXPECT_EQ(LibraryStop(), 1);
    EXPECT_EQ(LibraryStartCount(), 1);
    EXPECT_EQ(MessageCache(), cache);
    EXPECT_EQ(EventRegistryGet(), registry);
    EXPECT_TRUE(ProfileCacheExists());
    EXPECT_EQ(TraceTracesEnabled(), 1);

    EXPECT_EQ(LibraryStop(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
    EXPECT_EQ(MessageCache(), nullptr);
    EXPECT_EQ(EventRegistryGet(), nullptr);
    EXPECT_FALSE(ProfileCacheExists());
    EXPECT_EQ(TraceTracesEnabled(), 0);
    EXPECT_EQ(TraceAssertsEnabled(), 0);

    EXPECT_EQ(LibraryStop(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
}

TEST_F(LibraryTest, StopWithoutStartDoesNothing) {
    EXPECT_EQ(LibraryStop(), 1);
    EXPECT_EQ(LibraryStartCount(), 0);
    EXPECT_EQ(LibraryStart(), 1);
    EXPECT_EQ(LibraryStartCount(), 1);
}

// A failing start still returns 0 and counts as a start. Whatever was built before the failing
// step stays until the count reaches zero: step 1 leaves nothing, steps 3 and 4 leave only the
// profile cache, and step 5 also leaves the message cache.
TEST_F(LibraryTest, FailedFirstStartKeepsCountUntilStopped) {
    struct Case {
        int step;
        bool profileCache;
        bool messageCache;
        bool registry;
    } cases[] = {
        {1, false, false, false},
        {3, true, false, false},
        {4, true, false, false},
        {5, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        common::testing::FailStartStep(c.step);
        EXPECT_EQ(LibraryStart(), 0);
        common::testing::FailStartStep(0);
        EXPECT_EQ(LibraryStartCount(), 1);
        EXPECT_EQ(ProfileCacheExists(), c.profileCache);
        EXPECT_EQ(MessageCache() != nullptr, c.messageCache);
        EXPECT_EQ(EventRegistryGet() != nullptr, c.registry);
        // A further start only counts; it does not retry.
        EXPECT_EQ(LibraryStart(), 1);
        EXPECT_EQ(EventRegistryGet() != nullptr, c.registry);
        EXPECT_EQ(LibraryStop(), 1);
        // Two stops are needed because the failed start and the counting start both count.
        EXPECT_EQ(LibraryStop(), 1);
        EXPECT_EQ(LibraryStartCount(), 0);
        EXPECT_FALSE(ProfileCacheExists());
        EXPECT_EQ(MessageCache(), nullptr);
        EXPECT_EQ(EventRegistryGet(), nullptr);
    }
}

// The main thread's start keeps the count above zero while the threads run, so no iteration can
// tear the registry down. Each iteration sees it non-null, and 4 threads times 50 balanced
// start/stop pairs leave the count at 1.
TEST_F(LibraryTest, ConcurrentStartsAndStopsBalance) {
    ASSERT_EQ(LibraryStart(), 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < 50; ++i) {
                EXPECT_EQ(LibraryStart(), 1);
                EXPECT_NE(EventRegistryGet(), nullptr);
                EXPECT_EQ(LibraryStop(), 1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(LibraryStartCount(), 1);
    EXPECT_NE(EventRegistryGet(), nullptr);
}

TEST(Events, WithoutRegistryAnswerZero) {
    // With no fixture the library is not started, and every event call below is expected to answer
    // 0 for want of a registry.
    ASSERT_EQ(EventRegistryGet(), nullptr);
    String name("ev");
    EXPECT_EQ(EventRegister(name), 0);
    EXPECT_EQ(EventAddHandler(name, HandlerA), 0);
    EXPECT_EQ(EventRemoveHandler(name, HandlerA), 0);
    EXPECT_EQ(EventRaise(name, 1), 0);
}

TEST_F(EventTest, RaiseCallsHandlersInOrderWithNameAndArgument) {
    String name("printer.added");
    // Registering a name that is already registered still answers 1.
    EXPECT_EQ(EventRegister(name), 1);
    EXPECT_EQ(EventRegister(name), 1);
    EXPECT_EQ(EventAddHandler(name, HandlerA), 1);
    EXPECT_EQ(EventAddHandler(name, HandlerB), 1);
    EXPECT_EQ(EventRaise(name, -7), 1);
    ASSERT_EQ(g_calls.size(), 2u);
    EXPECT_EQ(g_calls[0].handler, 1);
    EXPECT_EQ(g_calls[1].handler, 2);
    for (const Call& c : g_calls) {
        EXPECT_EQ(c.name, "printer.added");
        EXPECT_EQ(c.argument, -7);
    }
}

TEST_F(EventTest, RaisingAnUnknownNameCallsNothingAndRegistersNothing) {
    String name("never");
    // Raising a name that is not registered answers 1 without creating an entry, unlike removal in
    // the next test.
    EXPECT_EQ(EventRaise(name, 1), 1);
    EXPECT_TRUE(g_calls.empty());
    EXPECT_FALSE(Registered("never"));
}

TEST_F(EventTest, RemovingFromAnUnknownNameRegistersIt) {
    String name("later");
    // Removing from a name that is not registered registers it with zero handlers.
    EXPECT_EQ(EventRemoveHandler(name, HandlerA), 1);
    EXPECT_TRUE(Registered("later"));
    EXPECT_EQ(EventRegistryGet()->HandlerCount(name), 0);
}

TEST_F(EventTest, HandlerAddedTwiceRunsTwiceAndOneRemoveTakesBoth) {
    String name("twice");
    EXPECT_EQ(EventAddHandler(name, HandlerA), 1);  // registers on the way
    EXPECT_EQ(EventAddHandler(name, HandlerB), 1);
    EXPECT_EQ(EventAddHandler(name, HandlerA), 1);
    EventRaise(name, 0);
    ASSERT_EQ(g_calls.size(), 3u);
    EXPECT_EQ(g_calls[0].handler, 1);
    EXPECT_EQ(g_calls[1].handler, 2);
    EXPECT_EQ(g_calls[2].handler, 1);
    g_calls.clear();
    // One remove takes out both entries for HandlerA, so HandlerCount falls from 3 to 1.
    EXPECT_EQ(EventRemoveHandler(name, HandlerA), 1);
    EXPECT_EQ(EventRegistryGet()->HandlerCount(name), 1);
    EventRaise(name, 0);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].handler, 2);
}

TEST_F(EventTest, HandlerMayChangeItsEventDuringTheRaise) {
    String name("grow");
    EXPECT_EQ(EventAddHandler(name, HandlerAddingB), 1);
    EXPECT_EQ(EventRaise(name, 5), 1);
    // Only the handler count after the raise is checked, not whether HandlerB also ran within that
    // same raise.
    EXPECT_EQ(EventRegistryGet()->HandlerCount(name), 2);
}

TEST_F(EventTest, NamesAreExactKeys) {
    String upper("Ev");
    String lower("ev");
    EventAddHandler(upper, HandlerA);
    // Lookup is case-sensitive, so raising "ev" does not reach the handler added to "Ev".
    EventRaise(lower, 1);
    EXPECT_TRUE(g_calls.empty());
    EventRaise(upper, 1);
    EXPECT_EQ(g_calls.size(), 1u);
}

TEST(EventData, BytesRoundTripAsHexText) {
    const uint8_t bytes[] = {0x0A, 0x1B, 0xFF, 0x00};
    EventData data(9, bytes, 4);
    // Each byte becomes two uppercase hex digits in order, so the 4 bytes give the 8 characters
    // "0A1BFF00".
    EXPECT_STREQ(static_cast<const char*>(data.text), "0A1BFF00");
    int32_t code = 0;
    int32_t count = 0;
    uint8_t out[4] = {};
    EXPECT_EQ(data.GetBytes(&code, out, 4, &count), 0);
    EXPECT_EQ(code, 9);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::memcmp(out, bytes, 4), 0);
}

TEST(EventData, GetBytesNeedsRoomForAll) {
    EventData data(3, "0A1B");
    int32_t code = 0;
    int32_t count = 0;
    uint8_t out[2] = {0x55, 0x55};
    // With room for 1 byte but 2 stored, GetBytes answers 1, reports the needed count of 2 and
    // writes nothing to out.
    EXPECT_EQ(data.GetBytes(&code, out, 1, &count), 1);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(data.GetBytes(&code, out, 2, &count), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0x1B);
}

TEST(EventData, TextAndCode) {
    EventData data;
    // A default-constructed EventData has code 0.
    EXPECT_EQ(data.code, 0);
    EXPECT_EQ(data.SetText(4, "hello"), 0);
    int32_t code = 0;
    String text;
    EXPECT_EQ(data.GetText(&code, text), 0);
    EXPECT_EQ(code, 4);
    EXPECT_STREQ(static_cast<const char*>(text), "hello");
}
