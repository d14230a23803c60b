// Echoes each argument on its own line ("arg: <value>") on standard output, one line on
// standard error, then exits with 0, exits with 3, kills itself with SIGKILL, or (hold) writes
// its pid to the file its first argument names and waits until a signal ends it.
#include <csignal>
#include <cstdio>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) std::printf("arg: %s\n", argv[i]);
    std::fputs("adapter stderr\n", stderr);
    std::fflush(stdout);
#if defined(STANDIN_MODE_fail)
    return 3;
#elif defined(STANDIN_MODE_killed)
    ::kill(::getpid(), SIGKILL);
    ::pause();
    return 0;
#elif defined(STANDIN_MODE_hold)
    if (argc > 1) {
        // Written whole before it appears under its name.
        const std::string partial = std::string(argv[1]) + ".tmp";
        if (std::FILE* file = std::fopen(partial.c_str(), "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
            std::fclose(file);
            std::rename(partial.c_str(), argv[1]);
        }
    }
    while (true) ::pause();
#else
    return 0;
#endif
}
