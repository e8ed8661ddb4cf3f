// A progress object that accepts every call; tests override what they watch.
#pragma once

#include "common/progress.h"

namespace zrktest {

class ProgressStub : public ProgressInterface {
public:
    bool SetFlag(bool) override { return true; }
    bool GetFlag() override { return false; }
    bool IsCancelled() override { return false; }
    bool SetStages(const int*, int) override { return true; }
    bool SetStageLengths(const int*, int) override { return true; }
    bool SetStageLength(int) override { return true; }
    bool Notify(int) override { return true; }
    bool Advance(int) override { return true; }
    bool NextStage() override { return true; }
    bool Reset() override { return true; }
};

}  // namespace zrktest
