#pragma once
// What the transport's tests share: resolved addresses and a fake resolver, so that no lookup
// leaves the machine; requests of an exact size; the transport error a step throws; and the
// endpoint forms a scripted coordinator serves.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "../coordinator/scripted_coordinator.hpp"
#include "control/control.hpp"

namespace control_fixture {

// The literal IPv4 or IPv6 address with the port.
inline brindlemoor::control::ResolvedAddress address(const std::string& ip, int port) {
    brindlemoor::control::ResolvedAddress a;
    sockaddr_in v4{};
    if (inet_pton(AF_INET, ip.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(static_cast<std::uint16_t>(port));
        std::memcpy(&a.address, &v4, sizeof v4);
        a.length = sizeof v4;
        return a;
    }
    sockaddr_in6 v6{};
    inet_pton(AF_INET6, ip.c_str(), &v6.sin6_addr);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&a.address, &v6, sizeof v6);
    a.length = sizeof v6;
    return a;
}

// Names this table knows; every other name fails like an unknown host.
class FakeDns {
public:
    FakeDns()
        : scope_([this](const std::string& host, const std::string& port) {
              lookups.push_back(host + ":" + port);
              brindlemoor::control::ResolveResult result;
              auto it = names.find(host);
              if (it == names.end()) {
                  result.error = "Name or service not known";
                  return result;
              }
              for (const auto& ip : it->second) result.addresses.push_back(address(ip, std::stoi(port)));
              return result;
          }) {}
    std::map<std::string, std::vector<std::string>> names{
        {"loopback.test", {"127.0.0.1", "::1"}},
        {"mixed.test", {"127.0.0.1", "192.0.2.7"}},
        {"remote.test", {"192.0.2.7"}},
    };
    std::vector<std::string> lookups;

private:
    brindlemoor::control::ScopedResolver scope_;
};

// A request whose compact text is exactly `bytes` long: {"pad":"aaa…","type":"ping"}.
inline brindlemoor::core::Json request_of_size(std::size_t bytes) {
    const std::size_t overhead = std::string(R"({"pad":"","type":"ping"})").size();
    return brindlemoor::core::Json{{"pad", std::string(bytes - overhead, 'a')}, {"type", "ping"}};
}

// The message of the transport error `f` throws (and its kind, and how far it came), or
// "<no error>".
inline std::string transport_error(const std::function<void()>& f,
                                   brindlemoor::control::ControlTransportError::Kind* kind = nullptr,
                                   brindlemoor::control::ControlTransportError::Reach* reach = nullptr) {
    try {
        f();
    } catch (const brindlemoor::control::ControlTransportError& e) {
        if (kind) *kind = e.kind();
        if (reach) *reach = e.reach();
        return e.what();
    }
    return "<no error>";
}

// Every endpoint form a scripted coordinator serves without TLS.
struct Form {
    std::string name;
    std::function<std::string(const scripted::ScriptedCoordinator&)> endpoint;
};
inline const std::vector<Form> kForms = {
    {"tcp", [](const scripted::ScriptedCoordinator& c) { return c.tcp_endpoint(); }},
    {"tcp-prefixed", [](const scripted::ScriptedCoordinator& c) { return "brindlemoor+tcp://" + c.tcp_endpoint(); }},
    {"http", [](const scripted::ScriptedCoordinator& c) { return c.http_endpoint(); }},
};

}  // namespace control_fixture
