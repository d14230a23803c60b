// Records how it was started, as one JSON object in the file named by
// BROWSER_STANDIN_RECORD: its arguments, where its standard streams lead and which other
// descriptors it inherited. The record appears whole (written beside, then renamed).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    const char* record = std::getenv("BROWSER_STANDIN_RECORD");
    if (record == nullptr) return 2;
    nlohmann::json out;
    out["args"] = nlohmann::json::array();
    for (int i = 1; i < argc; ++i) out["args"].push_back(argv[i]);
    out["streams"] = nlohmann::json::array();
    for (int fd = 0; fd < 3; ++fd) {
        std::error_code ec;
        const auto target = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
        out["streams"].push_back(ec ? std::string("closed") : target.string());
    }
    out["other_descriptors"] = nlohmann::json::array();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd < 3) continue;
        // The directory listing itself holds one; it points back at the listing.
        std::error_code link_ec;
        const auto target = fs::read_symlink(entry.path(), link_ec);
        if (!link_ec && target.string().find("/proc/") != std::string::npos) continue;
        out["other_descriptors"].push_back(fd);
    }
    const std::string temp = std::string(record) + ".part";
    {
        std::ofstream file(temp, std::ios::trunc);
        file << out.dump();
    }
    std::rename(temp.c_str(), record);
    return 0;
}
