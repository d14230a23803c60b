// Echoes each argument on its own line ("arg: <value>") on standard output, one line on
// standard error, then exits with 0, exits with 3, or kills itself with SIGKILL.
#include <csignal>
#include <cstdio>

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
#else
    return 0;
#endif
}
