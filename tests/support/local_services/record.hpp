#pragma once
// What the local stand-ins tell a test or a benchmark about themselves. When the variable
// BRINDLEMOOR_STANDIN_RECORD_DIR names a directory, each stand-in keeps the file
// <program>-<pid>.json there: its process id, the descriptors it found open at start (a child
// of the client should inherit only the three standard streams), and the monotonic time of each
// milestone it reached, in nanoseconds. Without the variable nothing is written.

#include <string>
#include <vector>

#include "core/json.hpp"

namespace local_services {

inline constexpr const char* kRecordDirVariable = "BRINDLEMOOR_STANDIN_RECORD_DIR";

class Record {
public:
    // Notes the open descriptors before the program opens any of its own.
    explicit Record(std::string program);
    // Records the milestone's time and rewrites the file whole.
    void mark(const std::string& milestone);

private:
    std::string program_;
    std::string directory_;
    std::vector<int> inherited_;
    brindlemoor::core::Json milestones_ = brindlemoor::core::Json::object();
};

// Monotonic nanoseconds, comparable across processes of one machine.
long long monotonic_nanoseconds();

}  // namespace local_services
