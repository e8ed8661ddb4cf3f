// Second process for the lock tests: takes the package-manager lock, reports
// "locked", holds it for the given number of ms, releases it and reports
// "released <code>".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "federation/zrk/zrklib/zrkconfig.h"

int main(int argc, char** argv) {
    int holdMs = argc > 1 ? atoi(argv[1]) : 1000;
    int rc = ZRKLock();
    if (rc != 0) {
        printf("failed %d\n", rc);
        return 1;
    }
    printf("locked\n");
    fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
    printf("released %d\n", ZRKUnlock());
    fflush(stdout);
    return 0;
}
