#pragma once
// The TCP form of a session: JSON lines over a connected loopback socket. Requests are written
// on the socket; replies are read through a buffer over a duplicate of it, and bytes after a
// reply line stay in the buffer for the next request. Never loads the HTTP library.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "control/control.hpp"
#include "control/session_form.hpp"
#include "core/files.hpp"

namespace brindlemoor::control {

class TcpSession final : public SessionForm {
public:
    // `trimmed` is a trimmed endpoint of the TCP form; it is connected at once, by
    // `connect_deadline` when one is given, else with no connect time-out. Throws
    // ControlTransportError.
    TcpSession(std::string_view trimmed, Duration read_write_timeout, std::optional<Deadline> connect_deadline);

    core::Json exchange(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline) override;
    bool is_tcp() const override { return true; }
    const std::string& url() const override;

private:
    core::Json exchange_connected(const std::string& frame, bool drop_reply, std::optional<Deadline> deadline);
    // Reads one reply line into `line_`, all of it before `deadline`.
    void read_line(std::size_t limit, std::chrono::steady_clock::time_point deadline);

    core::OwnedDescriptor write_fd_{-1};
    core::OwnedDescriptor read_fd_{-1};
    Duration read_write_timeout_{0};
    std::vector<char> buffer_ = std::vector<char>(kTcpReadBufferBytes);
    std::size_t buffer_pos_ = 0;
    std::size_t buffer_len_ = 0;
    std::string line_;  // the reply being read; kept so that its room serves every reply
};

}  // namespace brindlemoor::control
