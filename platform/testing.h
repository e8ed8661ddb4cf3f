// Test seams of the emulated machine, and its fault switchboard: every
// name a fault is asked for by (the kinds of call the seam counts, the
// machine's [fail] switches) is spelled here once, beside its enum, for the
// platform that reads it and the tests that set it.
#pragma once

namespace win {
namespace testing {

// The kinds of call the seam counts and can fail:
// Open: opening a file (runtime descriptors and streams, the registry save);
// Write: each write of data to a file; Rename, Unlink, Mkdir, Rmdir, Chmod;
// Read: each read of data from a file (_read, a stream refilling its buffer,
// a file copy, the gzip stream's input); Close: _close and closing a stream
// (the descriptor is closed all the same, as a host close that reports a
// deferred write error does); Stat: _stat and _fstat; Flush: _commit, the
// flush of a file's data to the disk.
enum class Op { Open, Write, Rename, Unlink, Mkdir, Rmdir, Chmod, Read, Close, Stat, Flush };
constexpr int kOpCount = 11;

// Each kind's name, as WIN_FAULT and the fault harness spell it.
struct OpName {
    Op op;
    const char* name;
};
// clang-format off
constexpr OpName kOpNames[kOpCount] = {
    {Op::Open, "open"},   {Op::Write, "write"}, {Op::Rename, "rename"}, {Op::Unlink, "unlink"},
    {Op::Mkdir, "mkdir"}, {Op::Rmdir, "rmdir"}, {Op::Chmod, "chmod"},   {Op::Read, "read"},
    {Op::Close, "close"}, {Op::Stat, "stat"},   {Op::Flush, "flush"},
};
// clang-format on
constexpr const char* NameOf(Op op) { return kOpNames[static_cast<int>(op)].name; }

// The machine's failure switches: keys of the section [fail] of
// machine.ini, read afresh on every call they govern. Value 1 turns a
// switch on, except RegistryWrite, whose value is the Windows error code
// every registry change then fails with.
// GetVersionEx: the version query fails. AdjustTokenPrivileges: the call
// fails with ERROR_ACCESS_DENIED. ExitWindowsEx: the call fails with
// ERROR_ACCESS_DENIED. CoInitialize, CreateShellLink, CreateInternetShortcut,
// QueryInterface, SetPath, Save: the shell's COM objects fail (winshell.h).
enum class FailSwitch {
    GetVersionEx,
    AdjustTokenPrivileges,
    ExitWindowsEx,
    RegistryWrite,
    CoInitialize,
    CreateShellLink,
    CreateInternetShortcut,
    QueryInterface,
    SetPath,
    Save,
};
constexpr int kFailSwitchCount = 10;
constexpr const char* kFailSection = "fail";

struct FailSwitchName {
    FailSwitch which;
    const char* name;
};
constexpr FailSwitchName kFailSwitchNames[kFailSwitchCount] = {
    {FailSwitch::GetVersionEx, "GetVersionEx"},
    {FailSwitch::AdjustTokenPrivileges, "AdjustTokenPrivileges"},
    {FailSwitch::ExitWindowsEx, "ExitWindowsEx"},
    {FailSwitch::RegistryWrite, "RegistryWrite"},
    {FailSwitch::CoInitialize, "CoInitialize"},
    {FailSwitch::CreateShellLink, "CreateShellLink"},
    {FailSwitch::CreateInternetShortcut, "CreateInternetShortcut"},
    {FailSwitch::QueryInterface, "QueryInterface"},
    {FailSwitch::SetPath, "SetPath"},
    {FailSwitch::Save, "Save"},
};
constexpr const char* NameOf(FailSwitch which) { return kFailSwitchNames[static_cast<int>(which)].name; }

// The switch named (letter case aside, as machine.ini keys compare); false
// for a name no switch has.
inline bool FindFailSwitch(const char* name, FailSwitch* which) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (const FailSwitchName& entry : kFailSwitchNames) {
        const char* a = name;
        const char* b = entry.name;
        while (*a && fold(*a) == fold(*b)) ++a, ++b;
        if (*a == '\0' && *b == '\0') {
            if (which) *which = entry.which;
            return true;
        }
    }
    return false;
}

// Each table lists its enum's values in order, so NameOf can index it.
constexpr bool OpNamesInOrder() {
    for (int i = 0; i < kOpCount; ++i)
        if (static_cast<int>(kOpNames[i].op) != i) return false;
    return true;
}
constexpr bool FailSwitchNamesInOrder() {
    for (int i = 0; i < kFailSwitchCount; ++i)
        if (static_cast<int>(kFailSwitchNames[i].which) != i) return false;
    return true;
}
static_assert(OpNamesInOrder() && static_cast<int>(Op::Flush) == kOpCount - 1, "kOpNames follows Op");
static_assert(FailSwitchNamesInOrder() && static_cast<int>(FailSwitch::Save) == kFailSwitchCount - 1,
              "kFailSwitchNames follows FailSwitch");

// Makes the n-th call (counted from 1, from now) of the kind fail once with
// the Windows runtime's errno errnum (ENOSPC 28, EIO 5, EACCES 13 ...).
// Also set from the environment: WIN_FAULT="open:3:28,write:1:5" (the
// kinds' names in lower case); a fourth field fails that many calls from
// the n-th on, 0 every one ("write:40:28:0", a disk that is full from the
// 40th write on). A process whose environment names a host
// file in WIN_FAULT_COUNTS writes its calls of each kind there when it
// exits normally, one "<name> <count>" line each, so that a test can fail
// each call of a child process in turn.
void FailNth(Op op, int n, int errnum);
void ClearFaults();
// Calls of the kind made since the last ResetCounts (or program start).
int CallCount(Op op);
void ResetCounts();
// Drops all cached state (root, current directory, environment, registry),
// so the next call reads WINROOT afresh.
void ResetMachine();
// Whether gzip streams opened from now on inflate on a second thread once
// they go on past their first blocks (the default) or all on the reader's
// thread; answers the earlier setting.
bool UseGzipWorker(bool on);

// The steps of the share-mode protocol (platform/winshare.cpp) between which
// another call may come: Opened, an open holds its descriptor (a new file is
// made by then) and has taken no marker; Marked, it has taken its markers
// and not yet looked for others'; HoldMarked, a delete or rename has taken
// its marker on a file (one it can open) and not yet looked for the file's
// opens.
enum class ShareStep { Opened, Marked, HoldMarked };
// From now on hook runs at each of those steps, on the calling thread,
// while the call keeps what it has taken (the share guard too, for a call
// that takes it); null ends it. With it a test runs a second call at any
// step of a first.
void SetShareStepHook(void (*hook)(ShareStep step));

}  // namespace testing
}  // namespace win
