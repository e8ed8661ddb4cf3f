// Restarts of the emulated machine in tests: runs the winrestart program
// (built with the project) on the machine WINROOT names, and reads the
// machine's restart.log.
#pragma once

#include <string>
#include <vector>

class TestRoot;

// Runs winrestart; answers its exit code, with its standard output in *output.
int RunRestart(std::string* output = nullptr);

// The lines of restart.log in the machine's root (none when it is missing).
std::vector<std::string> RestartLog(const TestRoot& root);
