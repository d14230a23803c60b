// Text the coordinator sent, through the real program, on the terminal: the error output keeps
// one error line whatever a reply holds, and the readable text shows the characters that hide
// themselves escaped, while the JSON report keeps the text as it came.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "error_output.hpp"
#include "scripted_coordinator.hpp"
#include "testkit.hpp"
#include "workspace.hpp"

using Json = nlohmann::json;
using e2e::Workspace;
using scripted::Action;
using scripted::ScriptedCoordinator;

namespace {

// The line and paragraph separators, a terminal's next line (U+0085), a zero width space and
// a tag character, each of them once.
const std::string kLineSeparator = "\xe2\x80\xa8";
const std::string kParagraphSeparator = "\xe2\x80\xa9";
const std::string kNextLine = "\xc2\x85";
const std::string kZeroWidthSpace = "\xe2\x80\x8b";
const std::string kTagLatinA = "\xf3\xa0\x81\x81";  // U+E0041

}  // namespace

// An error reply whose message holds line breaks that are no line feed (the compact JSON of the
// reply leaves them as they are) cannot start a second error line, on any command that fails
// on one; they, and a character that shows nothing, are shown escaped.
TEST(ForeignText, AnErrorReplyCannotForgeAnErrorLine) {
    const std::string message = "refused" + kLineSeparator + "Error (authentication, exit 20): FORGED" +
                                kParagraphSeparator + "Error (unknown, exit 1): AGAIN" + kNextLine + "x" +
                                kZeroWidthSpace + "y" + kTagLatinA;
    const std::string shown =
        "refused\\u2028Error (authentication, exit 20): FORGED\\u2029Error (unknown, exit 1): AGAIN\\u0085x\\u200by"
        "\\udb40\\udc41";
    const std::vector<std::vector<std::string>> commands{
        {"project", "init", "--json"},
        {"process", "list", "--json"},
        {"process", "status", "--json"},
        {"key", "list"},
        {"node", "list"},
        {"quota", "status"},
        {"logs"},
        {"task", "list"},
        {"artifact", "list"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0] + " " + (command.size() > 1 ? command[1] : ""));
        ScriptedCoordinator coordinator;
        coordinator.fallback(Action::error(message));
        Workspace ws;
        std::vector<std::string> args = command;
        args.insert(args.end(), {"--coordinator", coordinator.tcp_endpoint()});
        const auto result = ws.run(args);
        EXPECT_EQ(result.exit_code, 1) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err.rfind("Error (unknown, exit 1): ", 0), 0u) << result.err;
        EXPECT_EQ(e2e::lines_beginning(result.err, "Error ("), 1u) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
        EXPECT_NE(result.err.find(shown), std::string::npos) << result.err;
    }
}

// Characters that show nothing make two different ids look the same: the readable text shows
// them escaped as it shows the direction controls (one above U+FFFF as a surrogate pair, as
// JSON writes it), in a line every report has and in the client's added lines alike; the tab
// stays. The JSON report holds the ids as the coordinator sent them.
TEST(ForeignText, InvisibleFormatCharactersAreShownEscaped) {
    const std::string id = "vp" + kZeroWidthSpace + "-7\xef\xbb\xbf\xc2\xad" + kTagLatinA;
    const std::string shown = "vp\\u200b-7\\ufeff\\u00ad\\udb40\\udc41";
    ScriptedCoordinator coordinator;
    coordinator.script("list_node_descriptors",
                       Action::reply({{"type", "node_descriptors"}, {"nodes", Json::array()}}));
    coordinator.script("list_task_events", Action::reply({{"type", "task_events"}, {"events", Json::array()}}));
    coordinator.fallback(
        Action::reply({{"type", "processes"}, {"processes", {{{"process", id}, {"state", "run\tning"}}}}}));
    Workspace ws;
    const std::string endpoint = coordinator.tcp_endpoint();

    const auto status = ws.run({"project", "status", "--coordinator", endpoint});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_NE(status.out.find("\nactive process: " + shown + "\n"), std::string::npos) << status.out;
    const auto list = ws.run({"process", "list", "--coordinator", endpoint});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    EXPECT_NE(list.out.find("\n  " + shown + ": run\tning\n"), std::string::npos) << list.out;
    for (const auto& out : {status.out, list.out}) {
        for (const std::string& raw :
             {kZeroWidthSpace, kTagLatinA, std::string("\xef\xbb\xbf"), std::string("\xc2\xad")})
            EXPECT_EQ(out.find(raw), std::string::npos) << out;
    }

    const Json report = ws.report({"process", "list", "--coordinator", endpoint, "--json"});
    EXPECT_EQ(report["processes"][0]["process"], id);
}

// Every default-ignorable character shows nothing, not only the format characters: ids that
// differ by a combining grapheme joiner, a Hangul filler, a Khmer inherent vowel, an unassigned
// one of the set, a variation selector or one above U+FFFF look the same unless they are shown
// escaped, in the readable text and on the error line alike. The JSON report holds the ids as
// the coordinator sent them.
TEST(ForeignText, DefaultIgnorableCharactersAreShownEscaped) {
    struct Case {
        std::string character;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"\xcd\x8f", "\\u034f"},                 // U+034F combining grapheme joiner
        {"\xe1\x85\x9f", "\\u115f"},             // U+115F Hangul choseong filler
        {"\xe1\x9e\xb4", "\\u17b4"},             // U+17B4 Khmer vowel inherent aq
        {"\xe2\x81\xa5", "\\u2065"},             // U+2065, reserved in the set
        {"\xe3\x85\xa4", "\\u3164"},             // U+3164 Hangul filler
        {"\xef\xb8\x8f", "\\ufe0f"},             // U+FE0F variation selector 16
        {"\xf3\xa0\x84\x80", "\\udb40\\udd00"},  // U+E0100 variation selector 17
        {"\xef\xbe\xa0", "\\uffa0"},             // U+FFA0 halfwidth Hangul filler
        {"\xf0\x9d\x85\xb3", "\\ud834\\udd73"},  // U+1D173 musical symbol begin beam
        {"\xf0\x9b\xb2\xa0", "\\ud82f\\udca0"},  // U+1BCA0 shorthand format letter overlap
    };
    Json processes = Json::array();
    std::string message = "refused";
    for (const auto& c : cases) {
        processes.push_back({{"process", "vp-1" + c.character}, {"state", "running"}});
        message += " vp-1" + c.character;
    }
    ScriptedCoordinator coordinator;
    coordinator.script("list_processes", Action::reply({{"type", "processes"}, {"processes", processes}}));
    ScriptedCoordinator refusing;
    refusing.fallback(Action::error(message));
    Workspace ws;
    const std::string endpoint = coordinator.tcp_endpoint();

    const auto list = ws.run({"process", "list", "--coordinator", endpoint});
    EXPECT_EQ(list.exit_code, 0) << list.err;
    const auto failed = ws.run({"key", "list", "--coordinator", refusing.tcp_endpoint()});
    EXPECT_EQ(failed.exit_code, 1);
    EXPECT_EQ(e2e::lines_beginning(failed.err, "Error ("), 1u) << failed.err;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_NE(list.out.find("\n  vp-1" + c.shown + ": running\n"), std::string::npos) << list.out;
        EXPECT_EQ(list.out.find(c.character), std::string::npos) << list.out;
        EXPECT_NE(failed.err.find(" vp-1" + c.shown), std::string::npos) << failed.err;
        EXPECT_EQ(failed.err.find(c.character), std::string::npos) << failed.err;
    }

    const Json report = ws.report({"process", "list", "--coordinator", endpoint, "--json"});
    EXPECT_EQ(report["processes"], processes);
}
