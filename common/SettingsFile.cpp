#include "common/SettingsFile.h"

#include <fstream>

namespace common {
namespace {

void ReadLine(std::string line, std::map<std::string, std::string>& settings) {
    // Files edited on Windows keep their CRLF line ends, which the stream does not fold here.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) {
        return;
    }
    line.erase(0, first);
    if (line.size() < 3 || line.compare(0, 2, "//") == 0) {
        return;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0 || equals + 1 == line.size()) {
        return;
    }
    const std::size_t keyEnd = line.find_last_not_of(' ', equals - 1);
    // A key made only of spaces cannot occur: leading spaces are gone and '=' is not first.
    settings[line.substr(0, keyEnd + 1)] = line.substr(equals + 1);
}

}  // namespace

void ReadSettingsFile(const std::string& path, std::map<std::string, std::string>& settings) {
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        return;
    }
    std::string line;
    while (std::getline(file, line)) {
        ReadLine(line, settings);
    }
}

}  // namespace common
