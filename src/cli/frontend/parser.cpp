/*
 * Parses arguments against the command table in two stages. parse_command_line walks group nodes
 * one word at a time until it reaches a leaf, and parse_leaf then reads the options, the
 * positionals and the trailing arguments after '--' into ParsedValues. Every ending other than a
 * parsed command is a ParseExit: help and version go to standard output with status 0, and usage
 * errors and a bare group go to standard error with status 2. print_parse_exit prints such an
 * exit. Arguments quoted back in messages pass through shown_arg.
 */
#include "cli/frontend/parser.hpp"

#include <optional>
#include <string_view>

#include <unistd.h>

#include "cli/frontend/output.hpp"
#include "core/files.hpp"
#include "core/text.hpp"

namespace brindlemoor::cli::frontend {

namespace {

using K = ValueKind;

// Every usage error has the same frame: the message, the usage line of the command reached so far,
// and a pointer to --help.
ParseExit usage_error(const CommandChain& chain, const std::string& message) {
    std::string text =
        "error: " + message + "\n\nUsage: " + usage_of(chain) + "\n\nFor more information, try '--help'.\n";
    return ParseExit{2, false, std::move(text)};
}

std::string shown_arg(std::string_view arg) {
    // Shown back to the user as the error line shows what it quotes: bytes that are not UTF-8
    // must not garble the terminal, and no character may retitle it, reorder or hide the text
    // or start a line of its own.
    if (core::valid_utf8(arg)) return "'" + core::terminal_safe_line(arg) + "'";
    // Invalid bytes are not echoed at all, not even escaped.
    return "(an argument that is not valid UTF-8)";
}

const CommandNode* find_sub(const CommandNode& node, std::string_view name) {
    for (const auto& sub : node.subcommands)
        if (sub.name == name) return &sub;
    return nullptr;
}

// A lone "-" is not an option, so it is taken as a positional value.
bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

// Checks one value against its kind; an error text or nothing.
std::optional<std::string> check_value(const ArgumentDef& a, const std::string& value) {
    // Positionals are named "<NAME>" in messages and options by their label, such as "--name
    // <VALUE_NAME>".
    const std::string what = a.positional() ? "<" + a.shown_value_name() + ">" : option_label(a);
    switch (a.kind) {
        case K::Text:
        case K::OptionalText:
        case K::TextList:
        case K::Trailing:
            if (!core::valid_utf8(value)) return "invalid value for " + what + ": the value is not valid UTF-8";
            return std::nullopt;
        case K::Path:
        case K::OptionalPath:
            // Any bytes are allowed in a path; only an empty one is refused.
            if (value.empty()) return "invalid value '' for " + what + ": a path must not be empty";
            return std::nullopt;
        case K::Unsigned:
            if (!core::parse_unsigned_decimal(value))
                return "invalid value " + shown_arg(value) + " for " + what +
                       ": expected a decimal number from 0 to 18446744073709551615";
            return std::nullopt;
        case K::Flag: return std::nullopt;
    }
    return std::nullopt;
}

// `i` is the index of the first argument after the command words. Positionals are collected in
// table order; the Trailing argument, if the leaf has one, takes words only after '--'.
ParseOutcome parse_leaf(CommandChain chain, const std::vector<std::string>& args, size_t i) {
    const CommandNode& node = *chain.back();
    ParsedValues values(node);
    std::vector<const ArgumentDef*> positionals;
    const ArgumentDef* trailing = nullptr;
    for (const auto& a : node.args) {
        if (!a.positional()) continue;
        if (a.kind == K::Trailing)
            trailing = &a;
        else
            positionals.push_back(&a);
    }
    size_t next_positional = 0;
    bool options_ended = false;

    // Once '--' has been seen and the leaf has a trailing argument, every word goes to that
    // argument. Without a trailing argument, '--' only stops option parsing, and later words still
    // fill the plain positionals. A word left over after all positionals are filled is an error,
    // with a hint about '--' when trailing arguments exist.
    auto take_positional = [&](const std::string& arg) -> std::optional<ParseExit> {
        if (trailing && options_ended) {
            if (auto problem = check_value(*trailing, arg)) return usage_error(chain, *problem);
            values.add(trailing->field, arg);
            return std::nullopt;
        }
        if (next_positional >= positionals.size()) {
            if (trailing)
                return usage_error(chain,
                                   "unexpected argument " + shown_arg(arg) + "; adapter arguments go after '--'");
            return usage_error(chain, "unexpected argument " + shown_arg(arg));
        }
        const ArgumentDef& p = *positionals[next_positional++];
        if (auto problem = check_value(p, arg)) return usage_error(chain, *problem);
        values.add(p.field, arg);
        return std::nullopt;
    };

    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // After '--', every word is positional, even "--help".
        if (options_ended || !looks_like_option(arg)) {
            if (auto exit = take_positional(arg)) return *exit;
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Help ends the parse at once, and any later arguments are never checked.
        if (arg == "-h" || arg == "--help") return ParseExit{0, true, help_of(chain)};
        // Single-dash words other than -h, such as bundled short options, are not accepted.
        if (!arg.starts_with("--")) return usage_error(chain, "unexpected argument " + shown_arg(arg));
        const auto eq = arg.find('=');
        // The name runs from after "--" up to any '='. For "--out=x", eq is 5, so substr(2, 3)
        // gives "out".
        const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        const ArgumentDef* option = nullptr;
        for (const auto& a : node.args)
            if (!a.positional() && a.long_name == name) option = &a;
        if (!option) {
            // Only the part before '=' is quoted back, so the given value is not echoed.
            std::string shown = eq == std::string::npos ? arg : arg.substr(0, eq);
            return usage_error(chain, "unexpected argument " + shown_arg(shown));
        }
        // A TextList option may repeat, and each occurrence adds one value; any other option given
        // twice is an error.
        if (values.given(option->field) && option->kind != K::TextList)
            return usage_error(chain, "the option " + option_label(*option) + " was given more than once");
        if (option->kind == K::Flag) {
            if (eq != std::string::npos)
                return usage_error(chain, "the flag --" + option->long_name + " takes no value");
            // A flag's presence is recorded as an empty value.
            values.add(option->field, "");
            continue;
        }
        std::string value;
        // A value attached with '=' may be empty or begin with '-'. A separate next word is taken
        // only when it does not look like an option, so "--name -x" is refused with the hint,
        // while "--name=-x" is accepted.
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size() && !looks_like_option(args[i + 1])) {
            value = args[++i];
        } else if (i + 1 < args.size()) {
            return usage_error(chain, "a value is required for " + option_label(*option) +
                                          "; a value that begins with '-' must be attached with '='");
        } else {
            return usage_error(chain, "a value is required for " + option_label(*option) + " but none was given");
        }
        if (auto problem = check_value(*option, value)) return usage_error(chain, *problem);
        values.add(option->field, std::move(value));
    }

    // The required check runs after every argument is read, so all missing arguments are reported
    // together, in table order.
    std::vector<std::string> missing;
    for (const auto& a : node.args)
        if (a.required && !values.given(a.field))
            missing.push_back(a.positional() ? "<" + a.shown_value_name() + ">" : option_label(a));
    if (!missing.empty()) {
        std::string message = "the following required arguments were not provided:";
        for (const auto& m : missing) message += "\n  " + m;
        return usage_error(chain, message);
    }
    return ParsedCommand{std::move(chain), std::move(values)};
}

// `help` followed by command words, starting from a root or group.
ParseOutcome parse_help_word(CommandChain chain, const std::vector<std::string>& args, size_t i) {
    for (; i < args.size(); ++i) {
        const CommandNode& current = *chain.back();
        // A leaf takes no further words, so a word after a leaf's name is an unrecognized
        // subcommand. With no words, the help is that of the node reached.
        const CommandNode* sub = current.leaf() ? nullptr : find_sub(current, args[i]);
        if (!sub) return usage_error(chain, "unrecognized subcommand " + shown_arg(args[i]));
        chain.push_back(sub);
    }
    return ParseExit{0, true, help_of(chain)};
}

}  // namespace

ParseOutcome parse_command_line(const CommandNode& root, const std::vector<std::string>& args) {
    CommandChain chain{&root};
    size_t i = 0;
    while (!chain.back()->leaf()) {
        const CommandNode& current = *chain.back();
        const bool at_root = chain.size() == 1;
        // A group given no further word prints its help as a usage error: standard error, status
        // 2.
        if (i >= args.size()) return ParseExit{2, false, help_of(chain)};
        const std::string& arg = args[i++];
        if (arg == "-h" || arg == "--help") return ParseExit{0, true, help_of(chain)};
        // Version is recognized only at the root; under a group, "-V" is an unexpected argument.
        if (at_root && (arg == "-V" || arg == "--version"))
            return ParseExit{0, true, current.name + " " + current.version + "\n"};
        // "help" is matched before the subcommand lookup, so at a group it always starts the help
        // words.
        if (arg == "help") return parse_help_word(chain, args, i);
        if (looks_like_option(arg)) return usage_error(chain, "unexpected argument " + shown_arg(arg));
        const CommandNode* sub = find_sub(current, arg);
        if (!sub) return usage_error(chain, "unrecognized subcommand " + shown_arg(arg));
        chain.push_back(sub);
    }
    // The leaf is reached, and `i` points past the command words.
    return parse_leaf(chain, args, i);
}

int print_parse_exit(const ParseExit& exit) {
    // Help and version asked for are the command's output: not written, the command failed, as
    // a report would have. A usage error on standard error is best effort: its status stands.
    if (exit.to_stdout) {
        // write_stdout throws core::Error on failure, so the status is returned only after the
        // text has been fully written.
        write_stdout(exit.text);
    } else {
        (void)core::write_all(STDERR_FILENO, exit.text);
    }
    return exit.status;
}

}  // namespace brindlemoor::cli::frontend
