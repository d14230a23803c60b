// bench_transport_request ENDPOINT   - one session, one {"type":"ping"} request, exit 0 on a reply
// bench_transport_request --print-frame - the exact frame that request sends (for curl)

#include <cstdio>
#include <exception>
#include <string>

#include "cli/coordinator/client.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/wire.hpp"

int main(int argc, char** argv) {
    using namespace brindlemoor;
    if (argc != 2) {
        std::fputs("usage: bench_transport_request ENDPOINT | --print-frame\n", stderr);
        return 2;
    }
    const core::Json ping{{"type", "ping"}};
    if (std::string(argv[1]) == "--print-frame") {
        std::fputs(core::to_compact_json(core::coordinator_wire_request("cli-1", ping)).c_str(), stdout);
        return 0;
    }
    try {
        auto session = cli::coordinator::JsonLineSession::connect(argv[1]);
        session.request(ping);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", core::error_chain_text(e).c_str());
        return 1;
    }
    return 0;
}
