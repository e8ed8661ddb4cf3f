/*
 * Lists the call kinds the platform's fault seam can fail, each with a typical errno, and
 * describes single injections. DriveCopy copies drive C aside on the host and back again, for
 * plans whose runs change the drive. Restore copies back whatever the last Save left, so Save has
 * to run first.
 */
#include "support/faultharness.h"

#include <cerrno>
#include <filesystem>

#include "support/testroot.h"

namespace faults {

namespace {

// The errno a real failure of the kind gives most often.
int CommonErrno(Op op) {
    // Writes and directory creation fail as a full disk, deletions and mode changes as a refusal,
    // and every other kind as a device error.
    switch (op) {
    case Op::Write:
    case Op::Mkdir: return ENOSPC;
    case Op::Unlink:
    case Op::Rmdir:
    case Op::Chmod: return EACCES;
    default: return EIO;
    }
}

}  // namespace

const std::vector<Kind>& AllKinds() {
    // Built on the first call only; every later call returns the same vector, in kOpNames order.
    static const std::vector<Kind> kinds = [] {
        std::vector<Kind> all;
        for (const win::testing::OpName& op : win::testing::kOpNames)
            all.push_back({op.op, op.name, CommonErrno(op.op)});
        return all;
    }();
    return kinds;
}

std::vector<Kind> KindsOf(const std::vector<Op>& ops) {
    std::vector<Kind> out;
    // The outer loop keeps AllKinds' order whatever order ops has; an op listed twice yields its
    // kind twice.
    for (const Kind& kind : AllKinds()) {
        for (Op op : ops) {
            if (op == kind.op) out.push_back(kind);
        }
    }
    return out;
}

std::string Describe(const Injection& injection) {
    return std::string(injection.kind.name) + " #" + std::to_string(injection.n) + " of " +
           std::to_string(injection.calls) + ", errno " + std::to_string(injection.errnum);
}

DriveCopy::DriveCopy(const TestRoot& root) : root_(root), saved_(root.HostDir() + "/saved-drive") {}

void DriveCopy::Save() const {
    namespace fs = std::filesystem;
    // Cleared first, because fs::copy without overwrite options reports an error for a file that
    // is already there.
    fs::remove_all(saved_);
    fs::copy(root_.HostPath("C:\\"), saved_, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

void DriveCopy::Restore() const {
    namespace fs = std::filesystem;
    fs::path drive = root_.HostPath("C:\\");
    for (auto& e : fs::directory_iterator(drive)) {
        // Owner rights are added first so that read-only entries can be removed; symlinks inside
        // are skipped so that their targets keep their modes.
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        if (fs::is_directory(e.path()) && !fs::is_symlink(e.path())) {
            for (auto& f : fs::recursive_directory_iterator(e.path())) {
                if (!fs::is_symlink(f)) fs::permissions(f.path(), fs::perms::owner_all, fs::perm_options::add);
            }
        }
        fs::remove_all(e.path());
    }
    fs::copy(saved_, drive, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    win::testing::ResetMachine();
}

}  // namespace faults
