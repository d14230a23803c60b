// Placeholder entry until the command line lands.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("brindlemoor 0.1.0");
        return 0;
    }
    std::fputs("Brindlemoor distributed Wasm runtime CLI.\n", stderr);
    return 2;
}
