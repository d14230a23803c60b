// Echoes each argument on its own line ("arg: <value>") on standard output, one line on
// standard error, then exits with 0, exits with 3, kills itself with SIGKILL, or (hold) writes
// its pid to the file its first argument names and waits until a signal ends it. (signals)
// prints the signals it was started with ignored ("ignored: HUP INT"), writes its pid as hold
// does and exits with 0 on SIGUSR1, so that whatever other signal it is sent decides its end.
#include <csignal>
#include <cstdio>
#include <cstring>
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
#elif defined(STANDIN_MODE_hold) || defined(STANDIN_MODE_signals)
#if defined(STANDIN_MODE_signals)
    std::string ignored = "ignored:";
    for (int signal_number = 1; signal_number < SIGRTMIN; ++signal_number) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) continue;
        const char* name = sigabbrev_np(signal_number);
        ignored += " " + (name ? std::string(name) : std::to_string(signal_number));
    }
    std::printf("%s\n", ignored.c_str());
    std::fflush(stdout);
    static volatile std::sig_atomic_t released = 0;
    struct sigaction release {};
    release.sa_handler = [](int) { released = 1; };
    sigemptyset(&release.sa_mask);
    ::sigaction(SIGUSR1, &release, nullptr);
    // Let in only while waiting, so that none slips in between the check and the wait.
    sigset_t usr1;
    sigset_t waiting;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &usr1, &waiting);
    sigdelset(&waiting, SIGUSR1);
#endif
    if (argc > 1) {
        // Written whole before it appears under its name.
        const std::string partial = std::string(argv[1]) + ".tmp";
        if (std::FILE* file = std::fopen(partial.c_str(), "w")) {
            std::fprintf(file, "%d\n", static_cast<int>(::getpid()));
            std::fclose(file);
            std::rename(partial.c_str(), argv[1]);
        }
    }
#if defined(STANDIN_MODE_signals)
    while (released == 0) ::sigsuspend(&waiting);
    return 0;
#else
    while (true) ::pause();
#endif
#else
    return 0;
#endif
}
