/*
 * Checks that a setup log begins with a "month/day/year hour:minute" line ending in CR LF.
 */
#include "support/setuplog.h"

#include <cctype>
#include <cstdio>

bool StartsWithDateLine(const std::string& log) {
    int month = 0, day = 0, year = 0, hour = 0, minute = 0, used = 0;
    // The %n does not count toward sscanf's result, so 4 means all four numbers parsed, with used
    // set just past the colon.
    if (std::sscanf(log.c_str(), "%d/%d/%d %d:%n", &month, &day, &year, &hour, &used) != 4) return false;
    if (used == 0 || log.size() < static_cast<size_t>(used) + 4) return false;
    std::string mm = log.substr(used, 2);
    if (!std::isdigit(static_cast<unsigned char>(mm[0])) || !std::isdigit(static_cast<unsigned char>(mm[1])))
        return false;
    minute = std::stoi(mm);
    // Without a newline find gives npos and the +1 makes first empty, so the check fails;
    // rebuilding from the numbers also rejects leading zeros, such as a month written 03.
    std::string first = log.substr(0, log.find('\n') + 1);
    std::string rebuilt = std::to_string(month) + "/" + std::to_string(day) + "/" + std::to_string(year) + " " +
                          std::to_string(hour) + ":" + mm + "\r\n";
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && year >= 1970 && hour >= 0 && hour <= 23 &&
           minute <= 59 && first == rebuilt;
}
