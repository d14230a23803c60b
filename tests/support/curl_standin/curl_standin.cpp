// Loaded in place of libcurl: appends one line to the file named by
// BRINDLEMOOR_TEST_CURL_STANDIN_NOTE, so that a test can tell whether a process loaded it.
#include <cstdio>
#include <cstdlib>

namespace {

__attribute__((constructor)) void note_loaded() {
    const char* note = std::getenv("BRINDLEMOOR_TEST_CURL_STANDIN_NOTE");
    if (note == nullptr || *note == '\0') return;
    if (std::FILE* file = std::fopen(note, "a")) {
        std::fputs("loaded\n", file);
        std::fclose(file);
    }
}

}  // namespace
