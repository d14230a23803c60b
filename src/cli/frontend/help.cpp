/*
 * Renders the usage line and help page of a command from its chain of table nodes, root first. The
 * usage line lists the chain's names, then [OPTIONS] when any option is optional, then the
 * required options in full and the positionals in row order. The help page adds subcommand,
 * argument and option tables aligned by push_table, appending -h and, at the root only, -V.
 */
#include "cli/frontend/help.hpp"

#include <algorithm>
#include <utility>

namespace brindlemoor::cli::frontend {

namespace {

using K = ValueKind;

// Flags and trailing arguments take no value after the option name.
bool takes_value(const ArgumentDef& a) { return a.kind != K::Flag && a.kind != K::Trailing; }

std::string command_words(const CommandChain& chain) {
    std::string words;
    for (const auto* node : chain) {
        if (!words.empty()) words += ' ';
        words += node->name;
    }
    return words;
}

void push_table(std::string& out, const std::vector<std::pair<std::string, std::string>>& rows) {
    size_t width = 0;
    for (const auto& [left, right] : rows) width = std::max(width, left.size());
    for (const auto& [left, right] : rows) {
        std::string line = "  " + left;
        // Pads to the longest left cell plus two: with lefts "ab" and "abcd", both rows start
        // their right text eight characters in.
        if (!right.empty()) line += std::string(width - left.size() + 2, ' ') + right;
        out += line + "\n";
    }
}

}  // namespace

std::string option_label(const ArgumentDef& a) {
    std::string label = "--" + a.long_name;
    if (takes_value(a)) label += " <" + a.shown_value_name() + ">";
    return label;
}

std::string positional_label(const ArgumentDef& a) {
    // A trailing argument shows as "[-- <NAME>...]", a required positional as "<NAME>", and any
    // other as "[NAME]".
    if (a.kind == K::Trailing) return "[-- <" + a.shown_value_name() + ">...]";
    return a.required ? "<" + a.shown_value_name() + ">" : "[" + a.shown_value_name() + "]";
}

std::string usage_of(const CommandChain& chain) {
    const CommandNode& node = *chain.back();
    std::string line = command_words(chain);
    // A group's usage ends in a placeholder for its subcommand and lists no options.
    if (!node.leaf()) return line + " <COMMAND>";
    bool has_optional = false;
    std::string required;
    for (const auto& a : node.args) {
        if (a.positional()) continue;
        if (a.required)
            required += " " + option_label(a);
        else
            has_optional = true;
    }
    if (has_optional) line += " [OPTIONS]";
    line += required;
    for (const auto& a : node.args)
        if (a.positional()) line += " " + positional_label(a);
    return line;
}

std::string help_of(const CommandChain& chain) {
    const CommandNode& node = *chain.back();
    const bool root = chain.size() == 1;
    std::string out;
    if (!node.about.empty()) out += node.about + "\n\n";
    out += "Usage: " + usage_of(chain) + "\n";
    if (!node.leaf()) {
        out += "\nCommands:\n";
        std::vector<std::pair<std::string, std::string>> rows;
        // Subcommands are listed by name alone, with no right column.
        for (const auto& sub : node.subcommands) rows.emplace_back(sub.name, "");
        rows.emplace_back("help", "Print this help or the help of the given subcommand(s)");
        push_table(out, rows);
    }
    std::vector<std::pair<std::string, std::string>> positionals;
    for (const auto& a : node.args)
        if (a.positional()) positionals.emplace_back(positional_label(a), a.help);
    if (!positionals.empty()) {
        out += "\nArguments:\n";
        push_table(out, positionals);
    }
    std::vector<std::pair<std::string, std::string>> options;
    for (const auto& a : node.args) {
        if (a.positional()) continue;
        std::string right = a.help;
        // The default and repeatable markers join the help text with a space, or stand alone when
        // that text is empty.
        if (a.default_text) right += (right.empty() ? "" : " ") + ("[default: " + *a.default_text + "]");
        if (a.kind == K::TextList) right += (right.empty() ? "" : " ") + std::string("[repeatable]");
        // Four spaces of indent line the long options up with "--help" after "-h, ".
        options.emplace_back("    " + option_label(a), right);
    }
    options.emplace_back("-h, --help", "Print help");
    if (root) options.emplace_back("-V, --version", "Print version");
    out += "\nOptions:\n";
    push_table(out, options);
    if (!node.after_help.empty()) out += "\n" + node.after_help + "\n";
    return out;
}

}  // namespace brindlemoor::cli::frontend
