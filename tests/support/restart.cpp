/*
 * Runs the winrestart program as a host child and reads the restart.log lines of a test machine.
 */
#include "support/restart.h"

#include <sstream>

#include "support/hostchild.h"
#include "support/testroot.h"

// Stdin is closed and all output is read before Wait, so the child is not left waiting on input.
int RunRestart(std::string* output) {
    HostChild child(WINRESTART_EXE, {});
    child.CloseStdin();
    std::string text = child.ReadAll();
    if (output) *output = text;
    return child.Wait();
}

std::vector<std::string> RestartLog(const TestRoot& root) {
    std::vector<std::string> lines;
    std::string path = root.HostDir() + "/restart.log";
    if (!HostFileExists(path)) return lines;
    std::istringstream in(ReadHostFile(path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}
