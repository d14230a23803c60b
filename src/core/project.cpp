#include "core/project.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

namespace brindlemoor {

namespace fs = std::filesystem;

namespace {

// Length of the well-formed UTF-8 sequence at `i`, or of its longest valid prefix (at least
// 1) when it is malformed, with `valid` telling which.
size_t utf8_sequence(std::string_view text, size_t i, bool& valid) {
    const auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(text[k]); };
    unsigned lead = at(i);
    valid = true;
    if (lead < 0x80) return 1;
    size_t length;
    unsigned low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        valid = false;
        return 1;
    }
    for (size_t k = 1; k < length; ++k) {
        if (i + k >= text.size()) {
            valid = false;
            return k;
        }
        unsigned c = at(i + k);
        bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) {
            valid = false;
            return k;
        }
    }
    return length;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        // Source text is mostly ASCII: skip it eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i >= n) break;
        bool valid;
        i += utf8_sequence(text, i, valid);
        if (!valid) return false;
    }
    return true;
}

// The path as text; bytes that are not valid UTF-8 become U+FFFD.
std::string path_text(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        bool valid;
        size_t length = utf8_sequence(bytes, i, valid);
        if (valid) text.append(bytes.substr(i, length));
        else text += "\xEF\xBF\xBD";
        i += length;
    }
    return text;
}

[[noreturn]] void fail_discovery(std::string detail) {
    throw ProjectModelError(ProjectModelError::Kind::EntrypointDiscovery, std::move(detail));
}

bool has_rs_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "rs";
}

std::string errno_text(int code) { return std::error_code(code, std::system_category()).message(); }

// Paths are kept as plain texts while collecting: a few thousand fs::path values, each with
// its parsed components, would cost several times the bytes of the names themselves.
void collect_sources(const std::string& dir, std::vector<std::string>& files) {
    DIR* listing = ::opendir(dir.c_str());
    if (!listing) {
        int code = errno;
        fail_discovery("failed to read " + path_text(dir) + ": " + errno_text(code));
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{listing};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            if (int code = errno; code != 0) fail_discovery("failed to inspect " + path_text(dir) + ": " + errno_text(code));
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string path = dir;
        if (path.empty() || path.back() != '/') path += '/';
        path += name;
        unsigned char type = entry->d_type;
        if (type == DT_UNKNOWN) {
            // The file system does not say: ask without following a link.
            struct stat info {};
            if (::fstatat(::dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                int code = errno;
                fail_discovery("failed to inspect " + path_text(path) + ": " + errno_text(code));
            }
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_LNK;
        }
        if (type == DT_REG) {
            if (has_rs_extension(name)) files.push_back(std::move(path));
        } else if (type == DT_DIR) {
            collect_sources(path, files);
        }
    }
}

// Component by component as byte strings equals comparing the texts with the separator
// ranked below every other byte, for paths spelled alike up to their last common component.
bool source_text_less(std::string_view a, std::string_view b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] == b[i]) continue;
        if (a[i] == '/') return true;
        if (b[i] == '/') return false;
        return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

// The whole file, or the operating system's error.
std::optional<std::string> read_whole_file(const std::string& path, std::error_code& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::error_code(errno, std::system_category());
        return std::nullopt;
    }
    std::string bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && info.st_size > 0) bytes.resize(static_cast<size_t>(info.st_size));
    size_t filled = 0;
    char spill[16384];
    for (;;) {
        // Fill the space sized from fstat first; a file that grew, or reports no size, spills over.
        bool into_string = filled < bytes.size();
        ssize_t got = into_string ? ::read(fd, bytes.data() + filled, bytes.size() - filled)
                                  : ::read(fd, spill, sizeof spill);
        if (got < 0) {
            if (errno == EINTR) continue;
            error = std::error_code(errno, std::system_category());
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        if (!into_string) bytes.append(spill, static_cast<size_t>(got));
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    ::close(fd);
    return bytes;
}

// The value of the first `name = "..."` item of a list attribute, when its arguments parse.
std::optional<std::string> name_argument(const rust::Attribute& attribute) {
    if (attribute.form != rust::Attribute::Form::List || !attribute.meta_list) return std::nullopt;
    for (const rust::MetaItem& item : *attribute.meta_list) {
        if (item.form != rust::MetaItem::Form::NameValue) continue;
        if (item.leading_colons || item.path.size() != 1 || item.path.front() != "name") continue;
        if (!item.value || !item.value->string_value) continue;
        return *item.value->string_value;
    }
    return std::nullopt;
}

bool marks_entrypoint(const rust::Attribute& attribute) {
    return attribute.path.size() == 2 && attribute.path[0] == "brindlemoor" && attribute.path[1] == "main";
}

std::string default_entrypoint_name(const std::string& function) {
    constexpr std::string_view suffix = "_main";
    if (function.size() >= suffix.size() && function.compare(function.size() - suffix.size(), suffix.size(), suffix) == 0)
        return function.substr(0, function.size() - suffix.size());
    return function;
}

}  // namespace

ProjectModelError::ProjectModelError(Kind kind, std::string detail)
    : Error((kind == Kind::Environment ? "environment discovery failed: " : "Brindlemoor entrypoint discovery failed: ") +
            detail),
      kind_(kind),
      detail_(std::move(detail)) {}

bool source_path_less(const fs::path& a, const fs::path& b) { return source_text_less(a.native(), b.native()); }

void collect_rust_sources(const fs::path& dir, std::vector<fs::path>& files) {
    std::vector<std::string> found;
    collect_sources(dir.native(), found);
    files.insert(files.end(), found.begin(), found.end());
}

void collect_entrypoint_items(const std::vector<rust::Item>& items, const fs::path& file, EntrypointMap& entrypoints) {
    for (const rust::Item& item : items) {
        if (item.kind == rust::Item::Kind::Module) {
            if (item.has_body) collect_entrypoint_items(item.items, file, entrypoints);
            continue;
        }
        if (item.kind != rust::Item::Kind::Function) continue;
        auto marking = std::find_if(item.attributes.begin(), item.attributes.end(), marks_entrypoint);
        if (marking == item.attributes.end()) continue;
        std::string name = name_argument(*marking).value_or(default_entrypoint_name(item.name));
        auto [existing, added] = entrypoints.try_emplace(name, Entrypoint{name, item.name});
        if (!added)
            fail_discovery("duplicate entrypoint `" + name + "` in " + path_text(file.native()) +
                           "; it was already declared by `" + existing->second.function + "`");
    }
}

ProjectModel ProjectModel::discover_without_config(const fs::path& root) {
    ProjectModel model;
    model.root = root;
    try {
        model.environments = discover_environments(root);
    } catch (const EnvironmentError& e) {
        throw ProjectModelError(ProjectModelError::Kind::Environment,
                                "failed to read " + path_text(e.path().native()) + ": " + e.source().message());
    }

    const fs::path src = root / "src";
    std::error_code error;
    if (fs::is_directory(src, error)) {
        std::vector<std::string> files;
        collect_sources(src.native(), files);
        std::sort(files.begin(), files.end(), source_text_less);
        for (const std::string& file : files) {
            std::error_code read_error;
            std::optional<std::string> text = read_whole_file(file, read_error);
            if (!text) fail_discovery("failed to read " + path_text(file) + ": " + read_error.message());
            if (!is_valid_utf8(*text))
                fail_discovery("failed to read " + path_text(file) + ": file is not valid UTF-8 text");
            rust::File parsed;
            try {
                parsed = rust::parse_file(*text);
            } catch (const Error& e) {
                fail_discovery("failed to parse " + path_text(file) + ": " + e.what());
            }
            collect_entrypoint_items(parsed.items, file, model.entrypoints);
        }
    }

    if (model.entrypoints.count("build")) model.default_entrypoint = "build";
    else if (!model.entrypoints.empty()) model.default_entrypoint = model.entrypoints.begin()->first;
    return model;
}

}  // namespace brindlemoor
