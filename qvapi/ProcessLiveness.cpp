#include "qvapi/ProcessLiveness.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvapi {

std::uint64_t processStartTime(pid_t pid)
{
    if (pid <= 0)
        return 0;
    const std::string file = "/proc/" + std::to_string(pid) + "/stat";
    FILE* stream = std::fopen(file.c_str(), "r");
    if (!stream)
        return 0;
    char line[1024] = {};
    const std::size_t length = std::fread(line, 1, sizeof line - 1, stream);
    std::fclose(stream);
    line[length] = '\0';
    // The command name may contain spaces and parentheses; the fields after it start behind the
    // last ')'. Field 3 (state) follows it, the start time is field 22.
    const char* cursor = std::strrchr(line, ')');
    if (!cursor)
        return 0;
    ++cursor;
    for (int field = 3; field <= 22; ++field) {
        while (*cursor == ' ')
            ++cursor;
        if (*cursor == '\0')
            return 0;
        if (field == 22)
            return std::strtoull(cursor, nullptr, 10);
        while (*cursor != ' ' && *cursor != '\0')
            ++cursor;
    }
    return 0;
}

bool isProcessAlive(pid_t pid, std::uint64_t recordedStartTime)
{
    // kill() with 0 or a negative pid would address whole process groups.
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno != EPERM)
        return false;
    if (recordedStartTime == 0)
        return true;
    const std::uint64_t now = processStartTime(pid);
    return now == 0 || now == recordedStartTime;
}

} // namespace qvapi
