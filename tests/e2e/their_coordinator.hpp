#pragma once
// A coordinator someone else started: the stand-in beside the test program, on a port of its
// own, which it names in its first line. It accepts local trusted requests, as a bare
// `--coordinator host:port` run needs, unless told not to, and lives as long as the value.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testkit.hpp"

namespace e2e {

class TheirCoordinator {
public:
    // `allow_trusted` false: one that refuses the loopback trusted requests of a local run.
    explicit TheirCoordinator(bool allow_trusted = true)
        : TheirCoordinator(allow_trusted ? std::vector<std::string>{"--allow-local-trusted-loopback"}
                                         : std::vector<std::string>{}) {}
    // One started with these options besides its port.
    explicit TheirCoordinator(const std::vector<std::string>& options) : program_(command_line(options)) {
        std::string line;
        testkit::eventually([&] {
            const std::string out = program_.out_so_far();
            // One that refused its options has ended without a line.
            if (out.find('\n') == std::string::npos) return !testkit::process_running(program_.pid());
            line = out.substr(0, out.find('\n'));
            return true;
        });
        const nlohmann::json ready = nlohmann::json::parse(line.empty() ? "{}" : line);
        if (ready.contains("listen")) address_ = ready["listen"].get<std::string>();
        EXPECT_NE(address_, "") << "no ready line: " << line << program_.err_so_far();
    }
    const std::string& listen_address() const { return address_; }
    pid_t pid() const { return program_.pid(); }

private:
    static std::vector<std::string> command_line(const std::vector<std::string>& options) {
        std::vector<std::string> argv{kProgram, "--listen", "127.0.0.1:0"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
    inline static const std::string kProgram = (testkit::build_dir() / "brindlemoor-coordinator").string();
    testkit::BackgroundProgram program_;
    std::string address_;
};

}  // namespace e2e
