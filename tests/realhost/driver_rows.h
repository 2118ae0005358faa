// Running a real-host driver (real_host_frames, vs_real_frames) and reading what it prints: a line
// a result, tab-separated, its first two fields its kind and its name.
#ifndef MOTTLE_TESTS_REALHOST_DRIVER_ROWS_H
#define MOTTLE_TESTS_REALHOST_DRIVER_ROWS_H

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace realhost {

// The driver run with the arguments (its path first), its rows of three or more fields by
// "KIND/NAME"; none where it could not be started.
inline std::map<std::string, std::vector<std::string>>
runDriver(const std::vector<std::string>& arguments) {
    std::string command;
    for (const std::string& argument : arguments)
        command += (command.empty() ? "\"" : " \"") + argument + "\"";
#ifdef _WIN32
    // cmd.exe, which runs it, takes the first and last quotes off a command line.
    command = "\"" + command + "\"";
#endif // MOTTLE_TESTS_REALHOST_DRIVER_ROWS_H
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::map<std::string, std::vector<std::string>> rows;
    if (!pipe) return rows;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        std::vector<std::string> fields;
        std::istringstream in(text);
        for (std::string field; std::getline(in, field, '\t');)
            fields.push_back(field);
        if (fields.size() >= 3) rows[fields[0] + "/" + fields[1]] = fields;
    }
    return rows;
}

} // namespace realhost

#endif // MOTTLE_TESTS_REALHOST_DRIVER_ROWS_H
