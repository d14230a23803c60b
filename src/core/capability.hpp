#pragma once
// What a node can offer its tasks, in the vocabulary that environment requirements use too.
//
// Sets of capabilities and of backends are std::sets over the enums: the enumerators are
// declared in their canonical order, so iteration (and the JSON arrays) follow that order.

#include <array>
#include <set>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brindlemoor::core {

enum class Capability {
    Command,
    Containers,
    RootlessPodman,
    SourceFilesystem,
    SourceGit,
    HostFilesystem,
    Network,
    Secrets,
    InboundPorts,
    ArbitrarySyscalls,
    VfsArtifacts,
    WindowsCommandDev,
    QuicDirect,
};

enum class EnvironmentBackend {
    Container,
    NixFlake,
    WindowsCommandDev,
};

using CapabilitySet = std::set<Capability>;

// Every capability, in canonical order.
inline constexpr std::array<Capability, 13> kAllCapabilities{
    Capability::Command,      Capability::Containers,        Capability::RootlessPodman, Capability::SourceFilesystem,
    Capability::SourceGit,    Capability::HostFilesystem,    Capability::Network,        Capability::Secrets,
    Capability::InboundPorts, Capability::ArbitrarySyscalls, Capability::VfsArtifacts,   Capability::WindowsCommandDev,
    Capability::QuicDirect,
};
using EnvironmentBackendSet = std::set<EnvironmentBackend>;

// The name used in JSON and in messages ("Command", "RootlessPodman", ...).
std::string_view capability_name(Capability capability);
std::string_view environment_backend_name(EnvironmentBackend backend);
// The name a user gives on the command line (`node attach --cap`): "command",
// "rootless-podman", ...; matched exactly, nothing else names the capability there.
std::string_view capability_option_name(Capability capability);

// Arrays of names in set order.
Json capabilities_to_json(const CapabilitySet& capabilities);
Json environment_backends_to_json(const EnvironmentBackendSet& backends);

enum class OsKind { Linux, Windows, Macos, Other };

struct Os {
    OsKind kind = OsKind::Linux;
    std::string other;  // the carried text of OsKind::Other, empty otherwise

    static Os of(OsKind kind) { return Os{kind, {}}; }
    static Os other_named(std::string name) { return Os{OsKind::Other, std::move(name)}; }

    // "Linux", "Windows", "Macos", or {"Other": text}.
    Json to_json() const;
    OrderedJson to_ordered_json() const;

    bool operator==(const Os&) const = default;
};

struct NodeCapabilities {
    Os os;
    std::string arch;
    CapabilitySet capabilities;
    EnvironmentBackendSet environment_backends;
    std::set<std::string> source_providers;  // byte order

    // Probes this machine anew on every call (runs `podman` up to three times); never fails.
    static NodeCapabilities detect_current();

    // {"arch", "capabilities", "environment_backends", "os", "source_providers"}.
    Json to_json() const;

    bool operator==(const NodeCapabilities&) const = default;
};

}  // namespace brindlemoor::core
