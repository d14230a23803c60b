// Environment discovery over temporary project trees, the two JSON forms of its records, and
// the env!("name") reference check.

#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "core/environment.hpp"
#include "core/json.hpp"
#include "testkit.hpp"

using namespace brindlemoor;
namespace fs = std::filesystem;

namespace {

// A minimal recipe body shared by most trees; its exact bytes feed the digests compared below.
const std::string scratch = "FROM scratch\n";
// The digest expected for an environment named gpu whose Containerfile holds scratch. It is reused
// to show that the digest is the same under different roots and when the recipe is reached through
// a link.
const std::string gpu_digest = "sha256:b336aa0e390b19aadf87f21f8d76320977fb5351c2c8766ed03a9aafe03c23d5";

// Keeps discovery order, so tests can assert the order discovery returns.
std::vector<std::string> names_of(const std::vector<core::EnvironmentResource>& environments) {
    std::vector<std::string> names;
    for (const auto& e : environments) names.push_back(e.name);
    return names;
}

// Returns the EnvironmentError text, or a sentinel when discovery succeeds, so an unexpected
// success shows up as a string mismatch. Exceptions of other types propagate and fail the test.
std::string discovery_failure(const fs::path& root) {
    try {
        core::discover_environments(root);
    } catch (const core::EnvironmentError& e) {
        return e.what();
    }
    return "<no failure>";
}

// A linear search by exact, case-sensitive name. The pointer refers into the vector and is valid
// only while that vector lives.
const core::EnvironmentResource* find(const std::vector<core::EnvironmentResource>& environments,
                                      const std::string& name) {
    for (const auto& e : environments)
        if (e.name == name) return &e;
    return nullptr;
}

// Builds a record without touching disk. The digest is simply sha256 of the name and the last
// member is left empty, which is enough for the reference checks that compare only names.
core::EnvironmentResource named(const std::string& name) {
    return core::EnvironmentResource{
        name,           core::EnvironmentKind::Containerfile, "envs/" + name + "/Containerfile",
        "envs/" + name, core::Digest::sha256(name),           {}};
}

}  // namespace

TEST(EnvironmentDiscovery, NothingToDiscover) {
    testkit::TempDir root;
    // Neither a root without envs nor a root that does not exist at all is an error; both give an
    // empty list.
    EXPECT_TRUE(core::discover_environments(root.path()).empty());  // no envs at all
    EXPECT_TRUE(core::discover_environments(root / "missing" / "deeper").empty());

    // Only a direct child directory of envs holding a recognised recipe counts. A Containerfile
    // directly in envs, a directory with other files, an empty directory and a recipe two levels
    // down are all ignored.
    fs::create_directories(root / "envs");
    testkit::write_file(root / "envs" / "Containerfile", scratch);  // a file, not an environment directory
    testkit::write_file(root / "envs" / "empty" / "README", "no recipe here");
    fs::create_directories(root / "envs" / "bare");
    fs::create_directories(root / "envs" / "nested" / "deeper");
    testkit::write_file(root / "envs" / "nested" / "deeper" / "Containerfile", scratch);
    EXPECT_TRUE(core::discover_environments(root.path()).empty());
}

TEST(EnvironmentDiscovery, EnvsThatIsAFileFails) {
    testkit::TempDir root;
    testkit::write_file(root / "envs", "not a directory");
    // An envs path that exists but is no directory is an error, and the message ends with the
    // system's text after the path.
    EXPECT_EQ(discovery_failure(root.path()),
              "failed to read environment resources under " + (root / "envs").string() + ": Not a directory");
}

TEST(EnvironmentDiscovery, RecipeKindsPrecedenceAndRequirements) {
    testkit::TempDir root;
    const fs::path envs = root / "envs";
    testkit::write_file(envs / "all" / "Containerfile", scratch);
    testkit::write_file(envs / "all" / "Dockerfile", "not read");
    testkit::write_file(envs / "all" / "flake.nix", "not read");
    testkit::write_file(envs / "docker" / "Dockerfile", scratch);
    testkit::write_file(envs / "docker" / "flake.nix", "{}\n");
    testkit::write_file(envs / "nix" / "flake.nix", "{}\n");
    // Six spellings around "windows" check that only names equal to windows ignoring case get
    // Windows requirements. windows2 and win stay Linux.
    for (const std::string name : {"windows", "Windows", "WINDOWS", "wInDoWs", "windows2", "win"})
        testkit::write_file(envs / name / "Dockerfile", scratch);

    const auto found = core::discover_environments(root.path());
    // Sorted by byte value, so uppercase letters come before lowercase: "WINDOWS" < "Windows" <
    // "all", "wInDoWs" < "win", and "win" comes before "windows" as its prefix.
    EXPECT_EQ(names_of(found), (std::vector<std::string>{"WINDOWS", "Windows", "all", "docker", "nix", "wInDoWs", "win",
                                                         "windows", "windows2"}));

    struct Expect {
        std::string name;
        core::EnvironmentKind kind;
        std::string recipe;
        std::string requirements;  // compact value form
    };
    // The compact form writes keys alphabetically. A flake states no OS and no capabilities, and
    // arch is null in all three forms.
    const std::string linux_req = R"({"arch":null,"capabilities":["Containers","RootlessPodman"],"os":"Linux"})";
    const std::string windows_req = R"({"arch":null,"capabilities":["WindowsCommandDev"],"os":"Windows"})";
    const std::string nix_req = R"({"arch":null,"capabilities":[],"os":null})";
    // "all" holds all three recipe files yet is a Containerfile environment, and "docker" also
    // holds a flake yet is a Dockerfile one. This shows the precedence: Containerfile, then
    // Dockerfile, then flake.nix.
    const std::vector<Expect> expected = {
        {"all", core::EnvironmentKind::Containerfile, "Containerfile", linux_req},
        {"docker", core::EnvironmentKind::Dockerfile, "Dockerfile", linux_req},
        {"nix", core::EnvironmentKind::NixFlake, "flake.nix", nix_req},
        {"windows", core::EnvironmentKind::Dockerfile, "Dockerfile", windows_req},
        {"Windows", core::EnvironmentKind::Dockerfile, "Dockerfile", windows_req},
        {"WINDOWS", core::EnvironmentKind::Dockerfile, "Dockerfile", windows_req},
        {"wInDoWs", core::EnvironmentKind::Dockerfile, "Dockerfile", windows_req},
        {"windows2", core::EnvironmentKind::Dockerfile, "Dockerfile", linux_req},
        {"win", core::EnvironmentKind::Dockerfile, "Dockerfile", linux_req},
    };
    for (const auto& e : expected) {
        const auto* env = find(found, e.name);
        ASSERT_NE(env, nullptr) << e.name;
        EXPECT_EQ(env->kind, e.kind) << e.name;
        // Recipe and context paths are the given root joined with envs and the name, not paths
        // resolved elsewhere.
        EXPECT_EQ(env->recipe_path, envs / e.name / e.recipe) << e.name;
        EXPECT_EQ(env->context_path, envs / e.name) << e.name;
        EXPECT_EQ(core::to_compact_json(env->requirements.to_json()), e.requirements) << e.name;
    }
    // A flake never requires Windows, whatever its name.
    testkit::TempDir flake_root;
    testkit::write_file(flake_root / "envs" / "windows" / "flake.nix", "{}\n");
    // The same name with only flake.nix keeps the no-OS requirements, so the Windows rule applies
    // to Dockerfile environments here and not to flakes.
    const auto flakes = core::discover_environments(flake_root.path());
    ASSERT_EQ(flakes.size(), 1u);
    EXPECT_EQ(core::to_compact_json(flakes[0].requirements.to_json()), nix_req);
    // The chosen recipe alone is hashed.
    EXPECT_EQ(find(found, "all")->digest.text(),
              core::Digest::from_parts(
                  std::vector<std::string>{"environment:v1", "all", "Containerfile", "envs/all/Containerfile", scratch})
                  .text());
}

TEST(EnvironmentDiscovery, NamesOrderDotsAndInvalidUtf8) {
    testkit::TempDir root;
    // The list mixes case, a prefix pair, a dot name, a valid multi-byte UTF-8 name and a byte
    // sequence that is no valid UTF-8.
    for (const std::string name : {"b", "B", "a", "ab", ".hidden", "\xc3\xa9t\xc3\xa9", "\xff\xfe"})
        testkit::write_file(root / "envs" / name / "Containerfile", scratch);
    // The dot directory is kept and sorts first because '.' is below every letter. The invalid
    // UTF-8 name is dropped without an error, and the valid multi-byte name sorts last by its high
    // first byte.
    EXPECT_EQ(names_of(core::discover_environments(root.path())),
              (std::vector<std::string>{".hidden", "B", "a", "ab", "b", "\xc3\xa9t\xc3\xa9"}));
}

TEST(EnvironmentDiscovery, SymbolicLinks) {
    testkit::TempDir root;
    testkit::TempDir elsewhere;
    const fs::path envs = root / "envs";
    testkit::write_file(elsewhere / "real" / "Containerfile", scratch);
    testkit::write_file(elsewhere / "recipe", scratch);
    fs::create_directories(envs);
    // A directory link under envs counts as an environment, and its paths stay under envs rather
    // than under the link's target.
    fs::create_directory_symlink(elsewhere / "real", envs / "linked");
    // A dangling directory link is skipped rather than reported.
    fs::create_directory_symlink(elsewhere / "gone", envs / "dangling");
    // A recipe that is a link counts; a dangling recipe link is no recipe, so the next one is chosen.
    testkit::write_file(envs / "gpu" / "Dockerfile", "other");
    // gpu's Containerfile is a link to a file holding scratch, and it is chosen over the
    // Dockerfile beside it.
    fs::create_symlink(elsewhere / "recipe", envs / "gpu" / "Containerfile");
    testkit::write_file(envs / "cpu" / "Dockerfile", scratch);
    // cpu's Containerfile link leads nowhere, so it counts as absent and the Dockerfile is chosen.
    fs::create_symlink(elsewhere / "nothing", envs / "cpu" / "Containerfile");

    const auto found = core::discover_environments(root.path());
    ASSERT_EQ(names_of(found), (std::vector<std::string>{"cpu", "gpu", "linked"}));
    EXPECT_EQ(found[0].kind, core::EnvironmentKind::Dockerfile);
    EXPECT_EQ(found[1].kind, core::EnvironmentKind::Containerfile);
    // The digest equals the one from a plain file with the same bytes, so the link target's own
    // path is not hashed.
    EXPECT_EQ(found[1].digest.text(), gpu_digest);
    EXPECT_EQ(found[2].context_path, envs / "linked");
    EXPECT_EQ(found[2].recipe_path, envs / "linked" / "Containerfile");
    EXPECT_EQ(found[2].kind, core::EnvironmentKind::Containerfile);
}

TEST(EnvironmentDiscovery, UnreadableRecipesFail) {
    {
        testkit::TempDir root;
        // A directory named Containerfile is still chosen as the recipe and then fails to read.
        // The Dockerfile beside it is not used as a fallback.
        fs::create_directories(root / "envs" / "x" / "Containerfile");
        testkit::write_file(root / "envs" / "x" / "Dockerfile", scratch);
        EXPECT_EQ(discovery_failure(root.path()), "failed to read environment resources under " +
                                                      (root / "envs" / "x" / "Containerfile").string() +
                                                      ": Is a directory");
    }
    if (::geteuid() != 0) {  // permissions do not stop root
        testkit::TempDir root;
        testkit::write_file(root / "envs" / "x" / "Containerfile", scratch);
        // With every permission bit cleared, the open is denied, and the failure is reported in
        // the same message form.
        fs::permissions(root / "envs" / "x" / "Containerfile", fs::perms::none);
        EXPECT_EQ(discovery_failure(root.path()), "failed to read environment resources under " +
                                                      (root / "envs" / "x" / "Containerfile").string() +
                                                      ": Permission denied");
    }
}

// Recipes a cloned tree plants to hang or exhaust discovery: a FIFO, a link to an endless
// device, a file past the recipe bound. Each is chosen like any recipe and then refused.
TEST(EnvironmentDiscovery, RecipesThatAreNoRegularFileOrTooLargeFail) {
    testkit::Deadline deadline(20);
    // 16u << 20 is 16777216, the bound the file tests see in kRecipeFileLimit. Each plant brings
    // its name, a function that makes it, and the cause text expected after the path.
    for (const auto& plant : testkit::planted_files(16u << 20)) {
        SCOPED_TRACE(plant.name);
        testkit::TempDir root;
        fs::create_directories(root / "envs" / "gpu");
        // The valid Dockerfile beside the plant shows that a refused Containerfile is an error,
        // not a reason to take the next recipe.
        testkit::write_file(root / "envs" / "gpu" / "Dockerfile", scratch);
        plant.make(root / "envs" / "gpu" / "Containerfile");
        EXPECT_EQ(discovery_failure(root.path()), "failed to read environment resources under " +
                                                      (root / "envs" / "gpu" / "Containerfile").string() + ": " +
                                                      plant.cause);
    }

    // A recipe of exactly the bound is read and hashed like any other.
    testkit::TempDir root;
    testkit::write_file(root / "envs" / "gpu" / "Containerfile", "");
    // resize_file makes the file exactly 16777216 bytes of zeros; at the bound itself it is still
    // accepted.
    fs::resize_file(root / "envs" / "gpu" / "Containerfile", 16u << 20);
    EXPECT_EQ(core::discover_environments(root.path()).size(), 1u);
}

TEST(EnvironmentDiscovery, DigestDependsOnContentNameAndKindButNotRoot) {
    testkit::TempDir first;
    testkit::TempDir second;
    testkit::write_file(first / "envs" / "gpu" / "Containerfile", scratch);
    testkit::write_file(second / "nested" / "envs" / "gpu" / "Containerfile", scratch);
    testkit::write_file(second / "nested" / "envs" / "gpu2" / "Containerfile", scratch);
    testkit::write_file(second / "nested" / "envs" / "docker" / "Dockerfile", scratch);
    // "changed" differs from gpu only by a space before the newline.
    testkit::write_file(second / "nested" / "envs" / "changed" / "Containerfile", "FROM scratch \n");

    const auto a = core::discover_environments(first.path());
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].digest.text(), gpu_digest);

    // A relative root stays relative in the paths and gives the same digest.
    const fs::path relative = fs::relative(second / "nested", fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    const auto b = core::discover_environments(relative);
    ASSERT_EQ(names_of(b), (std::vector<std::string>{"changed", "docker", "gpu", "gpu2"}));
    // After sorting, b[2] is gpu, and its digest matches the one found under a different, absolute
    // root.
    EXPECT_EQ(b[2].digest.text(), gpu_digest);
    EXPECT_EQ(b[2].recipe_path.string(), (relative / "envs" / "gpu" / "Containerfile").string());
    // gpu2 has another name, docker another name and kind, and changed other bytes; each of these
    // alone gives a different digest.
    EXPECT_NE(b[3].digest, b[2].digest);
    EXPECT_NE(b[1].digest, b[2].digest);
    EXPECT_NE(b[0].digest, b[2].digest);
}

TEST(EnvironmentRecords, JsonForms) {
    testkit::TempDir root;
    testkit::write_file(root / "envs" / "gpu" / "Containerfile", scratch);
    testkit::write_file(root / "envs" / "cpu" / "flake.nix", "{}\n");
    const auto found = core::discover_environments(root.path());
    // Sorted by name, so cpu is found[0] and gpu is found[1].
    ASSERT_EQ(found.size(), 2u);
    const std::string base = (root / "envs").string();
    // to_json writes every object's keys alphabetically, including those inside requirements.
    EXPECT_EQ(
        core::to_compact_json(found[1].to_json()),
        R"({"context_path":")" + base + R"(/gpu","digest":")" + gpu_digest +
            R"(","kind":"Containerfile","name":"gpu","recipe_path":")" + base +
            R"(/gpu/Containerfile","requirements":{"arch":null,"capabilities":["Containers","RootlessPodman"],"os":"Linux"}})");
    // to_ordered_json keeps the order name, kind, recipe_path, context_path, digest, requirements,
    // and inside requirements the order os, arch, capabilities.
    EXPECT_EQ(core::to_compact_json(found[1].to_ordered_json()),
              R"({"name":"gpu","kind":"Containerfile","recipe_path":")" + base +
                  R"(/gpu/Containerfile","context_path":")" + base + R"(/gpu","digest":")" + gpu_digest +
                  R"(","requirements":{"os":"Linux","arch":null,"capabilities":["Containers","RootlessPodman"]}})");
    const std::string nix_digest = "sha256:82ecb070fadfe08da5c3c76608f83774adfff50f8d17569fedd0f556ddea381b";
    // The list form is a JSON array of each record's ordered form, in discovery order.
    EXPECT_EQ(core::to_compact_json(core::environments_to_ordered_json(found)),
              R"([{"name":"cpu","kind":"NixFlake","recipe_path":")" + base + R"(/cpu/flake.nix","context_path":")" +
                  base + R"(/cpu","digest":")" + nix_digest +
                  R"(","requirements":{"os":null,"arch":null,"capabilities":[]}},)" +
                  core::to_compact_json(found[1].to_ordered_json()) + "]");
    EXPECT_EQ(core::environments_to_json(found), core::Json::array({found[0].to_json(), found[1].to_json()}));

    // An OS outside the known set is written as an object keyed "Other", and a set arch is a plain
    // string.
    core::EnvironmentRequirements other{core::Os::other_named("Plan9"), "riscv64", {core::Capability::Network}};
    EXPECT_EQ(core::to_compact_json(other.to_ordered_json()),
              R"({"os":{"Other":"Plan9"},"arch":"riscv64","capabilities":["Network"]})");

    core::EnvironmentResource bad = named("gpu");
    // A path byte that is no valid UTF-8 makes both JSON forms throw JsonError instead of writing
    // the path.
    bad.recipe_path = fs::path("envs\xff/gpu/Containerfile");
    // Unary + turns each captureless lambda into a plain function pointer, so both share one type
    // in the initializer list.
    for (auto write : {+[](const core::EnvironmentResource& e) { (void)e.to_json(); },
                       +[](const core::EnvironmentResource& e) { (void)e.to_ordered_json(); }}) {
        try {
            write(bad);
            ADD_FAILURE() << "an invalid UTF-8 path was written";
        } catch (const core::JsonError& e) {
            EXPECT_STREQ(e.what(), "path contains invalid UTF-8 characters");
        }
    }
    // A reference records the name and the byte offset at which its env! starts.
    EXPECT_EQ(core::to_compact_json(core::EnvironmentReference{"gpu", 8}.to_json()),
              R"({"byte_offset":8,"name":"gpu"})");
}

TEST(EnvironmentReferences, Diagnostics) {
    const std::vector<core::EnvironmentResource> environments = {named("gpu"), named("cpu")};
    struct Case {
        const char* what;
        std::string text;
        std::vector<core::EnvironmentReference> missing;
    };
    // Offsets are bytes from the start of the text. "let a = " is 8 bytes, so the first case
    // reports 8, and matching is case-sensitive, so GPU is missing although gpu exists. In the
    // third case, myenv!("c") reports offset 39, the 'e' of env!, so the match sits inside a
    // longer word. Scanning resumes at the 'e' after the failed "env!( ", which gives 6. After
    // `env!("a\"b")` and a blank, the next env! is at 13, because a backslash escapes nothing and
    // the name ends at the first quote.
    const std::vector<Case> cases = {
        {"plain reference", R"(let a = env!( "GPU"))", {{"GPU", 8}}},
        {"known names are not reported", R"(env!("gpu") env!("cpu"))", {}},
        {"comments, strings and longer words count",
         "// env!(\"a\")\nlet s = r#\"env!(\"b\")\"#; myenv!(\"c\")",
         {{"a", 3}, {"b", 24}, {"c", 39}}},
        {"same missing name twice", R"(env!("x")env!("x"))", {{"x", 0}, {"x", 9}}},
        {"Unicode white space and line breaks", "env!(\n\t\xc2\xa0\xe3\x80\x80\"w\")", {{"w", 0}}},
        {"no quotes, a blank before the parenthesis, single quotes", R"(env!(gpux) env! ("gpux") env!('gpux'))", {}},
        {"an empty name is always missing", R"(env!(""))", {{"", 0}}},
        {"a backslash ends nothing", R"(env!("a\"b") env!("q"))", {{"a\\", 0}, {"q", 13}}},
        {"the name may span lines", "env!(\"a\nb\")", {{"a\nb", 0}}},
        {"what follows the name is not examined", R"(env!("z"]; env!("gpu" + 1)", {{"z", 0}}},
        {"scanning resumes at the character that was no quote", R"(env!( env!("k"))", {{"k", 6}}},
        {"an unterminated name stops the scan", R"(env!("x") env!("gpu)", {{"x", 0}}},
        {"a text ending after the opener", "env!(\"m\") env!(  ", {{"m", 0}}},
        {"no references", "fn main() {}", {}},
    };
    for (const auto& c : cases) {
        // Only names without a matching environment are reported; each occurrence gets its own
        // diagnostic, even for a repeated name.
        const auto diagnostics = core::diagnose_environment_references(c.text, environments);
        std::vector<core::EnvironmentReference> references;
        for (const auto& d : diagnostics) {
            references.push_back(d.reference);
            const std::string& n = d.reference.name;
            // The message repeats the name in backticks and names the Containerfile and Dockerfile
            // paths under envs for it.
            EXPECT_EQ(d.message, "missing Brindlemoor environment `" + n + "`; expected envs/" + n +
                                     "/Containerfile or envs/" + n + "/Dockerfile");
        }
        EXPECT_EQ(references, c.missing) << c.what;
    }
    // With no environments known, every reference is missing.
    const auto none = core::diagnose_environment_references(R"(env!("gpu"))", {});
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].message,
              "missing Brindlemoor environment `gpu`; expected envs/gpu/Containerfile or envs/gpu/Dockerfile");
}
