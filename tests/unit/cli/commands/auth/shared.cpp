// What the auth commands share: the redaction of printed replies.

#include <gtest/gtest.h>

#include "cli/commands/auth/shared.hpp"
#include "core/json.hpp"

using namespace brindlemoor;
using core::Json;

TEST(LoginSecrets, RedactionReplacesEverySecretMemberAndNothingElse) {
    // Secret-named members sit at several depths, inside an array of arrays, and hold values of
    // every JSON kind. One ordinary member, `note`, has the text session_secret as its value.
    const Json reply = Json::parse(R"({
        "type": "oidc_browser_session",
        "polling_secret": "poll-value",
        "session": {
            "cli_session_secret": "cli-value",
            "session_secret": null,
            "tenant": "acme",
            "grants": [{"access_token": "tok", "scope": "read"}, ["x", {"refresh_token": {"nested": "r"}}]],
            "note": "session_secret"
        },
        "id_token": 5,
        "oauth_token": false,
        "provider_token": ["p"]
    })");
    // Each secret member's whole value, whatever its kind, becomes "[redacted]": the object under
    // `refresh_token` goes as a whole, and null becomes text. Other members, the `note` text
    // included, are kept.
    const Json expected = Json::parse(R"({
        "type": "oidc_browser_session",
        "polling_secret": "[redacted]",
        "session": {
            "cli_session_secret": "[redacted]",
            "session_secret": "[redacted]",
            "tenant": "acme",
            "grants": [{"access_token": "[redacted]", "scope": "read"}, ["x", {"refresh_token": "[redacted]"}]],
            "note": "session_secret"
        },
        "id_token": "[redacted]",
        "oauth_token": "[redacted]",
        "provider_token": "[redacted]"
    })");
    EXPECT_EQ(cli::commands::auth::redact_secret_members(reply), expected);
    // A bare string is returned unchanged: only member names, never values, lead to redaction.
    EXPECT_EQ(cli::commands::auth::redact_secret_members(Json("session_secret")), Json("session_secret"));
}
