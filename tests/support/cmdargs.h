// A setup command line: argv with "setup.exe" first, parsed with the main's
// two option lists.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "common/lists.h"
#include "install/crossinstall/commandline.h"
#include "install/crossinstall/installation.h"

// Owns the argument strings, the argv built from them and the CommandLine parsed from both, so all
// stay alive together.
class CmdArgs {
public:
    explicit CmdArgs(std::vector<std::string> args) : args_(std::move(args)) {
        args_.insert(args_.begin(), "setup.exe");
        // argv_ points into the strings of args_, which never change afterwards, so the pointers
        // stay valid; the closing null matches C's argv.
        for (auto& a : args_) argv_.push_back(&a[0]);
        argv_.push_back(nullptr);
        valid_.Split(SETUP_VALID_OPTIONS, ";");
        value_.Split(SETUP_VALUE_OPTIONS, ";");
        // argc counts the inserted "setup.exe"; cmd_ is deleted in the destructor, which is why
        // copying is deleted.
        cmd_ = new CommandLine(static_cast<int>(args_.size()), argv_.data(), valid_, value_);
    }
    ~CmdArgs() { delete cmd_; }
    CmdArgs(const CmdArgs&) = delete;
    CmdArgs& operator=(const CmdArgs&) = delete;
    CommandLine* operator->() { return cmd_; }
    CommandLine* get() { return cmd_; }

private:
    std::vector<std::string> args_;
    std::vector<char*> argv_;
    DynStringList valid_;
    DynStringList value_;
    CommandLine* cmd_;
};
