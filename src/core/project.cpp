#include "core/project.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <optional>
#include <system_error>

#include "core/files.hpp"
#include "core/rust_syntax.hpp"
#include "core/text.hpp"

namespace brindlemoor::core {

namespace fs = std::filesystem;

namespace {

// The path as a quoted part of a message; bytes that are not valid UTF-8 become U+FFFD.
MessageText path_text(std::string_view bytes) {
    if (valid_utf8(bytes)) return quoted_part(bytes);
    return quoted_part(lossy_utf8(bytes));
}

[[noreturn]] void fail_discovery(const MessageText& detail) {
    throw ProjectModelError(ProjectModelError::Kind::EntrypointDiscovery, detail);
}

bool has_rs_extension(std::string_view name) {
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return name.substr(dot + 1) == "rs";
}

MessageText errno_text(int code) { return system_error_part(code); }

bool source_text_less(std::string_view a, std::string_view b);

// The sources found under one directory, kept compactly: only the part of each path after the
// directory, all in one text. A few thousand std::string or fs::path values would cost several
// times the bytes of the names themselves.
class SourceList {
public:
    explicit SourceList(std::string dir) : dir_(std::move(dir)) {}

    void add(std::string_view path) {  // a path that begins with the directory
        const std::string_view rest = path.substr(dir_.size());
        spans_.push_back(Span{static_cast<uint32_t>(text_.size()), static_cast<uint32_t>(rest.size())});
        text_.append(rest);
    }
    size_t size() const { return spans_.size(); }
    // Into source order (see source_path_less).
    void sort() {
        std::sort(spans_.begin(), spans_.end(), [this](Span a, Span b) { return source_text_less(rest(a), rest(b)); });
    }
    // The whole path of source `index`, written into `out`.
    const std::string& path(size_t index, std::string& out) const {
        out.assign(dir_);
        out.append(rest(spans_[index]));
        return out;
    }
    std::string path(size_t index) const {
        std::string out;
        return path(index, out);
    }

private:
    struct Span {
        uint32_t start;
        uint32_t length;
    };
    std::string_view rest(Span s) const { return std::string_view(text_).substr(s.start, s.length); }

    std::string dir_;
    std::string text_;
    std::vector<Span> spans_;
};

void collect_sources(const std::string& dir, SourceList& files) {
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
            if (int code = errno; code != 0)
                fail_discovery("failed to inspect " + path_text(dir) + ": " + errno_text(code));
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
            if (has_rs_extension(name)) files.add(path);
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

bool marks_entrypoint(const RustAttribute& attribute) {
    return attribute.path.size() == 2 && attribute.path[0] == "brindlemoor" && attribute.path[1] == "main";
}

// The entrypoints that `items` and their inline modules declare, in order, duplicates included.
void declared_entrypoints(const std::vector<RustItem>& items, std::vector<Entrypoint>& out);

// The entrypoints one source declares, in order: it is read, checked and parsed down to what
// discovery looks at (`parser` makes the light parse). `buffer` is reused. Throws
// ProjectModelError (EntrypointDiscovery).
std::vector<Entrypoint> source_entrypoints(const std::string& file, std::string& buffer, RustFileParser& parser) {
    size_t length = 0;
    try {
        length = read_file_into(file, buffer);
    } catch (const SystemError& e) {
        fail_discovery("failed to read " + path_text(file) + ": " + errno_text(e.error_number()));
    }
    // The parser reads up to the NUL just past the text: std::string keeps one past its size.
    if (length < buffer.size()) buffer[length] = '\0';
    const std::string_view text(buffer.data(), length);
    auto not_utf8 = [&] { fail_discovery("failed to read " + path_text(file) + ": file is not valid UTF-8 text"); };
    // The parse checks that the text is UTF-8 everywhere but in a shebang line, which it passes
    // over; the whole text is looked at again only to tell which fault a failed parse met first.
    RustFile parsed;
    try {
        parsed = parser.parse_terminated(text);
    } catch (const Error& e) {
        if (!valid_utf8(text)) not_utf8();
        fail_discovery("failed to parse " + path_text(file) + ": " + e.what());
    }
    std::string_view first_line = text.substr(0, text.find('\n'));
    if (first_line.substr(0, 3) == "\xEF\xBB\xBF") first_line.remove_prefix(3);
    if (first_line.substr(0, 2) == "#!" && !valid_utf8(first_line)) not_utf8();
    std::vector<Entrypoint> found;
    declared_entrypoints(parsed.items, found);
    return found;
}

// Adds one file's entrypoints, failing on the first name already taken; `file()` gives the
// file's path for the message.
template <class FilePath>
void add_entrypoints(std::vector<Entrypoint>& found, const FilePath& file, EntrypointMap& entrypoints) {
    for (Entrypoint& entrypoint : found) {
        auto [existing, added] = entrypoints.try_emplace(entrypoint.name, entrypoint);
        if (!added)
            fail_discovery("duplicate entrypoint `" + entrypoint.name + "` in " + path_text(file()) +
                           "; it was already declared by `" + existing->second.function + "`");
    }
}

std::string default_entrypoint_name(const std::string& function) {
    constexpr std::string_view suffix = "_main";
    if (function.size() >= suffix.size() &&
        function.compare(function.size() - suffix.size(), suffix.size(), suffix) == 0)
        return function.substr(0, function.size() - suffix.size());
    return function;
}

}  // namespace

ProjectModelError::ProjectModelError(Kind kind, const MessageText& detail)
    : Error(
          (kind == Kind::Environment ? "environment discovery failed: " : "Brindlemoor entrypoint discovery failed: ") +
          detail),
      kind_(kind),
      detail_(detail.text()) {}

bool source_path_less(const fs::path& a, const fs::path& b) { return source_text_less(a.native(), b.native()); }

void collect_rust_sources(const fs::path& dir, std::vector<fs::path>& files) {
    SourceList found(dir.native());
    collect_sources(dir.native(), found);
    files.reserve(files.size() + found.size());
    for (size_t index = 0; index < found.size(); ++index) files.emplace_back(found.path(index));
}

namespace {

void declared_entrypoints(const std::vector<RustItem>& items, std::vector<Entrypoint>& out) {
    for (const RustItem& item : items) {
        if (item.kind == RustItem::Kind::Module) {
            if (item.has_body) declared_entrypoints(item.items, out);
            continue;
        }
        if (item.kind != RustItem::Kind::Function) continue;
        auto marking = std::find_if(item.attributes.begin(), item.attributes.end(), marks_entrypoint);
        if (marking == item.attributes.end()) continue;
        std::string name = attribute_name_argument(*marking).value_or(default_entrypoint_name(item.name));
        out.push_back(Entrypoint{std::move(name), item.name});
    }
}

}  // namespace

ProjectModel ProjectModel::discover_without_config(const fs::path& root) {
    ProjectModel model;
    model.root = root;
    try {
        model.environments = discover_environments(root);
    } catch (const EnvironmentError& e) {
        throw ProjectModelError(ProjectModelError::Kind::Environment,
                                "failed to read " + environment_path_text(e.path()) + ": " + e.source_text());
    }

    const fs::path src = root / "src";
    std::error_code error;
    if (fs::is_directory(src, error)) {
        SourceList files(src.native());
        collect_sources(src.native(), files);
        files.sort();
        std::string path, buffer;
        RustParseOptions options;
        options.functions_and_modules_only = true;  // nothing else is looked at here
        RustFileParser parser(options);
        for (size_t index = 0; index < files.size(); ++index) {
            std::vector<Entrypoint> found = source_entrypoints(files.path(index, path), buffer, parser);
            add_entrypoints(
                found, [&]() -> const std::string& { return path; }, model.entrypoints);
        }
    }

    if (model.entrypoints.count("build"))
        model.default_entrypoint = "build";
    else if (!model.entrypoints.empty())
        model.default_entrypoint = model.entrypoints.begin()->first;
    return model;
}

}  // namespace brindlemoor::core
