// Checks on the setup log's text.
#pragma once

#include <string>

// True when the log begins with the dated line "M/D/YYYY H:MM" and CR LF.
bool StartsWithDateLine(const std::string& log);
