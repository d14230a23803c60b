// brindlemoor-test-coordinator [--script FILE] [--record FILE] [--https] [--cert-dir DIR] [--artifact ID=FILE]
//
// Serves the scripted coordinator until SIGTERM or SIGINT. Prints one JSON line with its
// endpoints ({"tcp": ..., "http": ..., "https": ...}) once it listens. With --record, every
// frame is appended to FILE as one JSON line before it is answered. With --artifact, the
// file's bytes are served as artifact ID through the download link and stream operations.

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include <pthread.h>

#include "artifact_serving.hpp"
#include "core/files.hpp"
#include "scripted_coordinator.hpp"

int main(int argc, char** argv) {
    std::string script_path, record_path, artifact_spec;
    scripted::ScriptedCoordinator::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--script" && i + 1 < argc) {
            script_path = argv[++i];
        } else if (arg == "--record" && i + 1 < argc) {
            record_path = argv[++i];
        } else if (arg == "--https") {
            options.https = true;
        } else if (arg == "--cert-dir" && i + 1 < argc) {
            options.certificate_dir = argv[++i];
        } else if (arg == "--artifact" && i + 1 < argc && std::string(argv[i + 1]).find('=') != std::string::npos) {
            artifact_spec = argv[++i];
        } else {
            std::cerr
                << "usage: brindlemoor-test-coordinator [--script FILE] [--record FILE] [--https] [--cert-dir DIR]"
                   " [--artifact ID=FILE]\n";
            return 2;
        }
    }

    // Block the stop signals before any thread starts, then wait for them on this thread.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    try {
        scripted::ScriptedCoordinator coordinator(options);
        if (!script_path.empty()) {
            std::ifstream in(script_path);
            std::stringstream text;
            text << in.rdbuf();
            scripted::load_script(coordinator, scripted::Json::parse(text.str()));
        }
        std::optional<scripted::ServedArtifact> artifact;
        if (!artifact_spec.empty()) {
            const auto equals = artifact_spec.find('=');
            artifact.emplace(artifact_spec.substr(0, equals),
                             brindlemoor::core::read_file(artifact_spec.substr(equals + 1)));
            artifact->serve(coordinator);
        }
        std::mutex record_mutex;
        std::ofstream record;
        if (!record_path.empty()) {
            record.open(record_path, std::ios::app | std::ios::binary);
            coordinator.on_frame([&](const scripted::Frame& frame) {
                std::lock_guard<std::mutex> lock(record_mutex);
                scripted::Json line{{"transport", frame.transport},
                                    {"path", frame.path},
                                    {"bytes", frame.bytes},
                                    {"operation", frame.operation}};
                record << line.dump(-1, ' ', false, scripted::Json::error_handler_t::replace) << "\n" << std::flush;
            });
        }
        scripted::Json ready{{"tcp", coordinator.tcp_endpoint()}, {"http", coordinator.http_endpoint()}};
        if (options.https) ready["https"] = coordinator.https_endpoint();
        std::cout << ready.dump() << std::endl;

        int signal_number = 0;
        sigwait(&stop_signals, &signal_number);
        coordinator.stop();
    } catch (const std::exception& e) {
        std::cerr << "brindlemoor-test-coordinator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
