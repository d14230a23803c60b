#pragma once
// A coordinator stand-in for tests: listens on 127.0.0.1 (port 0) for JSON lines over TCP and
// for HTTP POSTs to /api/v1/control and /api/v1/login (and, on request, for the same over TLS
// with a self-signed certificate), answers every frame from a per-operation script, and
// records every frame it receives byte for byte. Each connection is served on its own thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace scripted {

using Json = nlohmann::json;

// One scripted answer to one frame.
struct Action {
    enum class Kind { Reply, Close, Status };
    Kind kind = Kind::Reply;
    std::string body;  // the reply's exact bytes (the TCP form adds the newline)
    int status = 200;  // HTTP status line of the answer
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers;  // extra HTTP headers
    std::chrono::milliseconds delay{0};                        // waited before answering

    static Action reply(const Json& value);           // the value as compact JSON
    static Action error(const std::string& message);  // {"message": ..., "type": "error"}
    static Action raw(std::string bytes);             // exactly these bytes, JSON or not
    static Action malformed();                        // a reply that is not JSON
    static Action sized(std::size_t bytes);           // a JSON string of exactly this many bytes
    static Action close();                            // the connection is closed, nothing answered
    // An HTTP answer with this status (TCP: the body alone is sent).
    static Action http_status(int status, std::string reason, std::string body = "");

    Action after(std::chrono::milliseconds wait) const;
    Action with_header(std::string name, std::string value) const;
};

// A frame as received.
struct Frame {
    std::string transport;                                     // "tcp", "http" or "https"
    std::string method;                                        // HTTP only
    std::string path;                                          // HTTP only
    std::vector<std::pair<std::string, std::string>> headers;  // HTTP only, in the order sent
    std::string head;       // HTTP only: the request line and headers, exactly as sent
    std::string bytes;      // the frame's bytes (TCP: without the newline; HTTP: the body)
    std::string operation;  // by the rule below; "" when the frame is not JSON

    Json json() const;  // the frame parsed; throws when it is not JSON
    // The first header of that name (ASCII case ignored), or nothing.
    std::optional<std::string> header(const std::string& name) const;
};

// The operation a frame asks for: the inner request's type of an authenticated wrapper inside
// the envelope, else the payload's type, else the frame's own type; "" when none is text.
std::string frame_operation(const Json& frame);

class ScriptedCoordinator {
public:
    struct Options {
        bool https = false;           // also listen for HTTP over TLS
        std::string certificate_dir;  // where cert.pem and key.pem are (made there when missing); a temp dir when empty
    };

    ScriptedCoordinator();
    explicit ScriptedCoordinator(Options options);
    ~ScriptedCoordinator();
    ScriptedCoordinator(const ScriptedCoordinator&) = delete;
    ScriptedCoordinator& operator=(const ScriptedCoordinator&) = delete;

    // Appends actions to the operation's sequence. Each frame takes the next one; the last
    // one stays for every later frame of that operation.
    void script(const std::string& operation, std::vector<Action> actions);
    void script(const std::string& operation, Action action) {
        script(operation, std::vector<Action>{std::move(action)});
    }
    // Answers every frame of the operation with what `responder` computes from it (checking a
    // signature, a proof or a stateful exchange); it takes precedence over a script. Called on
    // the connection's thread.
    void respond(const std::string& operation, std::function<Action(const Frame&)> responder);
    // The answer to operations without a script (default: an error reply naming the operation).
    void fallback(Action action);
    // Called with each frame as it is recorded, before it is answered (the program's log).
    void on_frame(std::function<void(const Frame&)> callback);

    std::uint16_t tcp_port() const { return tcp_port_; }
    std::uint16_t http_port() const { return http_port_; }
    std::string tcp_endpoint() const;    // "127.0.0.1:PORT"
    std::string http_endpoint() const;   // "http://127.0.0.1:PORT"
    std::string https_endpoint() const;  // "https://localhost:PORT"

    std::vector<Frame> frames() const;
    std::size_t connections_accepted() const;
    // Waits until at least `count` frames were recorded; false on time-out.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

    void stop();

    struct State;

private:
    std::shared_ptr<State> state_;
    std::uint16_t tcp_port_ = 0, http_port_ = 0, https_port_ = 0;
};

// The script file form of the program: {"operation": [action, ...], "*": [fallback action]};
// an action is {"reply": value} | {"error": "text"} | {"raw": "text"} | {"malformed": true}
// | {"sized": bytes} | {"close": true} | {"status": code, "reason": "text", "body": "text"},
// each with an optional "delay_ms".
Action action_from_json(const Json& value);
void load_script(ScriptedCoordinator& coordinator, const Json& script);

}  // namespace scripted
