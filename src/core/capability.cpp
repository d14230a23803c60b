/*
 * Names capabilities, backends and OS kinds for JSON and the command line, and detects what this
 * machine offers. detect_current starts from a fixed Linux baseline and picks the architecture at
 * compile time. It adds the container capabilities and backend only when a podman probe reports
 * rootless mode. The probe retries runs that fail and gives up at once when podman cannot be
 * found.
 */
#include "core/capability.hpp"

#include <chrono>
#include <thread>

#include "core/process.hpp"
#include "core/text.hpp"

namespace brindlemoor::core {

namespace {

// Rootless means podman ran and printed "true". Failed covers every other outcome and is worth
// retrying. Missing means the executable was not found, so retrying cannot help.
enum class ProbeOutcome { Rootless, Failed, Missing };

ProbeOutcome probe_rootless_podman_once() {
    SpawnOptions options;
    options.argv = {"podman", "info", "--format", "{{.Host.Security.Rootless}}"};
    options.stdin_mode = StdinMode::Null;
    options.stdout_mode = OutputMode::Capture;
    options.stderr_mode = OutputMode::Capture;
    // The probe has no time limit: a signal to the client ends it, and what it started.
    options.own_process_group = true;
    options.forward_termination_signal = true;
    try {
        auto result = run_process(options);
        // Invalid UTF-8 can never trim down to "true", so no replacement step is needed.
        if (result.status.success() && trim_unicode_space(result.stdout_text) == "true") return ProbeOutcome::Rootless;
        return ProbeOutcome::Failed;
    } catch (const SpawnError& e) {
        return e.not_found() ? ProbeOutcome::Missing : ProbeOutcome::Failed;
    } catch (const std::exception&) {
        return ProbeOutcome::Failed;
    }
}

bool rootless_containers_available() {
    // Runs up to three times with a 250 ms pause between runs and none after the last, so at most
    // 500 ms is spent sleeping; it is false when every run fails.
    constexpr int attempts = 3;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        switch (probe_rootless_podman_once()) {
            case ProbeOutcome::Rootless: return true;
            case ProbeOutcome::Missing: return false;
            case ProbeOutcome::Failed: break;
        }
        if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    return false;
}

}  // namespace

// Each name spells its enumerator exactly; the trailing empty return is reached only for a value
// outside the enum.
std::string_view capability_name(Capability capability) {
    switch (capability) {
        case Capability::Command: return "Command";
        case Capability::Containers: return "Containers";
        case Capability::RootlessPodman: return "RootlessPodman";
        case Capability::SourceFilesystem: return "SourceFilesystem";
        case Capability::SourceGit: return "SourceGit";
        case Capability::HostFilesystem: return "HostFilesystem";
        case Capability::Network: return "Network";
        case Capability::Secrets: return "Secrets";
        case Capability::InboundPorts: return "InboundPorts";
        case Capability::ArbitrarySyscalls: return "ArbitrarySyscalls";
        case Capability::VfsArtifacts: return "VfsArtifacts";
        case Capability::WindowsCommandDev: return "WindowsCommandDev";
        case Capability::QuicDirect: return "QuicDirect";
    }
    return "";
}

// Each option name is the capability name with its words lowercased and joined by hyphens, so
// RootlessPodman becomes "rootless-podman".
std::string_view capability_option_name(Capability capability) {
    switch (capability) {
        case Capability::Command: return "command";
        case Capability::Containers: return "containers";
        case Capability::RootlessPodman: return "rootless-podman";
        case Capability::SourceFilesystem: return "source-filesystem";
        case Capability::SourceGit: return "source-git";
        case Capability::HostFilesystem: return "host-filesystem";
        case Capability::Network: return "network";
        case Capability::Secrets: return "secrets";
        case Capability::InboundPorts: return "inbound-ports";
        case Capability::ArbitrarySyscalls: return "arbitrary-syscalls";
        case Capability::VfsArtifacts: return "vfs-artifacts";
        case Capability::WindowsCommandDev: return "windows-command-dev";
        case Capability::QuicDirect: return "quic-direct";
    }
    return "";
}

std::string_view environment_backend_name(EnvironmentBackend backend) {
    switch (backend) {
        case EnvironmentBackend::Container: return "Container";
        case EnvironmentBackend::NixFlake: return "NixFlake";
        case EnvironmentBackend::WindowsCommandDev: return "WindowsCommandDev";
    }
    return "";
}

// A std::set iterates in enumerator order, so the array follows canonical order whatever the
// insertion order was; an empty set gives [].
Json capabilities_to_json(const CapabilitySet& capabilities) {
    Json out = Json::array();
    for (auto c : capabilities) out.push_back(std::string(capability_name(c)));
    return out;
}

Json environment_backends_to_json(const EnvironmentBackendSet& backends) {
    Json out = Json::array();
    for (auto b : backends) out.push_back(std::string(environment_backend_name(b)));
    return out;
}

// The three named kinds become bare strings, while Other becomes a one-member object, so other
// text "x" gives {"Other":"x"}.
Json Os::to_json() const {
    switch (kind) {
        case OsKind::Linux: return "Linux";
        case OsKind::Windows: return "Windows";
        case OsKind::Macos: return "Macos";
        case OsKind::Other: break;
    }
    Json out = Json::object();
    out["Other"] = other;
    return out;
}

OrderedJson Os::to_ordered_json() const {
    // Reuses to_json for the string cases so both forms spell the names the same way; only Other
    // needs an object built with the ordered type.
    if (kind != OsKind::Other) return OrderedJson(to_json().get<std::string>());
    OrderedJson out = OrderedJson::object();
    out["Other"] = other;
    return out;
}

NodeCapabilities NodeCapabilities::detect_current() {
    NodeCapabilities result;
    // The OS is always reported as Linux; the architecture is aarch64 only when compiled for that
    // target, and every other target reports x86_64.
    result.os = Os::of(OsKind::Linux);
#if defined(__aarch64__)
    result.arch = "aarch64";
#else
    result.arch = "x86_64";
#endif
    // The baseline capabilities and both source providers are present whatever the probe finds.
    result.capabilities = {Capability::Command, Capability::SourceFilesystem, Capability::VfsArtifacts};
    result.source_providers = {"filesystem", "git"};
    // Containers, RootlessPodman and the Container backend are added together or not at all; this
    // call can block for up to three podman runs.
    if (rootless_containers_available()) {
        result.capabilities.insert(Capability::Containers);
        result.capabilities.insert(Capability::RootlessPodman);
        result.environment_backends.insert(EnvironmentBackend::Container);
    }
    return result;
}

// Json objects print their members in byte order, so the order of assignment here does not change
// the output.
Json NodeCapabilities::to_json() const {
    Json out = Json::object();
    out["os"] = os.to_json();
    out["arch"] = arch;
    out["capabilities"] = capabilities_to_json(capabilities);
    out["environment_backends"] = environment_backends_to_json(environment_backends);
    Json providers = Json::array();
    for (const auto& p : source_providers) providers.push_back(p);
    out["source_providers"] = providers;
    return out;
}

}  // namespace brindlemoor::core
