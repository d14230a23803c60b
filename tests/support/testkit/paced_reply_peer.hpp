#pragma once
// A loopback HTTP peer whose reply comes in timed pieces (part of the testkit, in a header of its
// own so that only the tests that use it depend on it).

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace testkit {

// A loopback HTTP peer that answers every request with a reply sent in pieces: it reads the
// request's head (up to its blank line), then sends each chunk once its pause has passed, and
// holds the connection until the client goes away or the value does. Whatever else the client
// sends is read and dropped.
class PacedReplyPeer {
public:
    struct Chunk {
        std::chrono::milliseconds pause;  // after the request's head, or after the chunk before
        std::string bytes;
    };
    explicit PacedReplyPeer(std::vector<Chunk> chunks);
    ~PacedReplyPeer();
    PacedReplyPeer(const PacedReplyPeer&) = delete;
    PacedReplyPeer& operator=(const PacedReplyPeer&) = delete;
    std::string endpoint() const;  // "http://127.0.0.1:PORT"
    // For each connection the client has ended, how long it held it after its request's head.
    std::vector<std::chrono::steady_clock::duration> holds() const;
    // The request heads received so far.
    std::size_t requests() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    int port_ = 0;
};

// An HTTP 200 answer carrying `json` as its body.
std::string http_json_answer(const std::string& json);

}  // namespace testkit
