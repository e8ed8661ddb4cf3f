// Second process for the kill tests: installs the package files named on its
// command line with ZRK::Install. Arguments: <stage> <advance> <file>...;
// when the install reaches that progress stage (counted from 1 by its stage
// changes) and then that many advances within it (0: the stage change
// itself), the helper reports "stopped" and waits to be killed. Otherwise it
// reports "done <result>".
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "federation/zrk/zrklib/zrkapi.h"
#include "support/progressstub.h"

namespace {

class StoppingProgress : public zrktest::ProgressStub {
public:
    StoppingProgress(int stage, int advance) : stopStage_(stage), stopAdvance_(advance) {}
    bool Advance(int) override {
        ++advances_;
        StopHere();
        return true;
    }
    bool NextStage() override {
        ++stage_;
        advances_ = 0;
        StopHere();
        return true;
    }

private:
    void StopHere() {
        if (stage_ != stopStage_ || advances_ != stopAdvance_) return;
        std::printf("stopped\n");
        std::fflush(stdout);
        for (;;) pause();
    }

    int stopStage_;
    int stopAdvance_;
    int stage_ = 0;
    int advances_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <stage> <advance> <file>...\n", argv[0]);
        return 2;
    }
    StoppingProgress progress(std::atoi(argv[1]), std::atoi(argv[2]));
    DynStringList files;
    for (int i = 3; i < argc; ++i) files.Add(argv[i]);
    ZRKResultList results;
    int32_t rc = ZRK::Install(&files, nullptr, &results, &progress, nullptr);
    std::printf("done %d\n", rc);
    return 0;
}
