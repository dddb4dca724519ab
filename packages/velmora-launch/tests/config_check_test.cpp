// check-config as a user runs it: the compositor's own reading decides, and its words show.
#include <gtest/gtest.h>

#include "program.hpp"
#include "velmora/config/config.hpp"
#include "velmora/launch/config_path.hpp"

namespace velmora::launch {
namespace {

using testing::velmora;

// A file the loader accepts makes check-config exit 0 with both streams empty.
TEST(CheckConfig, AnAcceptedFilePrintsNothing) {
    testing::Scratch scratch;
    // put writes the file into the scratch folder and returns its full path.
    const std::string path = scratch.put("velmora.json", R"({"shell": "./s.js", "idle": {}})");
    const testing::Ran ran = velmora({"check-config", path});
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "");
}

TEST(CheckConfig, ARefusedFileShowsWhatTheCompositorWouldSay) {
    testing::Scratch scratch;
    // ".js" has no extension because the name is only a dot suffix. So it is read as JSON and
    // refused for its unknown field.
    const std::vector<std::pair<std::string, std::string>> files{
        {"empty.json", ""},
        {"unknown.json", R"({"idle": {"bogus": 1}})"},
        {"broken.json", "{\"shell\": "},
        {".js", R"({"nope": 1})"},  // no extension: read as JSON
        {"idle.json", R"({"idle": {"blank_after_seconds": 0}})"},
    };
    for (const auto& [name, text] : files) {
        const std::string path = scratch.put(name, text);
        // The name is passed relative, and the run's working directory is the scratch folder, so
        // the path is printed exactly as typed.
        const testing::Ran ran = velmora({"check-config", name}, {"PATH=/usr/bin:/bin"}, scratch.path());
        // Each file is loaded directly as well, so the expected text comes from the loader itself.
        const auto loaded = config::Config::load(path);
        ASSERT_FALSE(loaded.ok()) << name;
        // The path shows as typed, relative here.
        EXPECT_EQ(ran.status, 1) << name;
        EXPECT_TRUE(ran.err.starts_with("velmora: the config at " + name + " could not be loaded:\ninvalid config"))
            << ran.err;
        // After the first newline both texts must match. The command's first line is its own
        // header, the loader's first line is skipped, and the command adds a final "\n".
        EXPECT_EQ(ran.err.substr(ran.err.find('\n') + 1),
                  loaded.error().text().substr(loaded.error().text().find('\n') + 1) + "\n");
    }
}

// The missing file and the folder fail with the operating system's error text.
TEST(CheckConfig, AMissingFileFailsAtReadingAndAModuleIsNotRead) {
    testing::Scratch scratch;
    const testing::Ran missing = velmora({"check-config", "none.json"}, {"PATH=/usr/bin:/bin"}, scratch.path());
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "velmora: could not read config file none.json: No such file or directory (os error 2)\n");
    const testing::Ran folder = velmora({"check-config", scratch.path()});
    EXPECT_EQ(folder.err, "velmora: could not read config file " + scratch.path() + ": Is a directory (os error 21)\n");

    // None of these names exists in the scratch folder. Getting the module error, not "could not
    // read", shows the extension is checked before any read.
    for (const std::string name : {"velmora.ts", "config.json.js", "a/b.mjs", "x.tsx"}) {
        const testing::Ran module = velmora({"check-config", name}, {"PATH=/usr/bin:/bin"}, scratch.path());
        EXPECT_EQ(module.status, 1);
        EXPECT_EQ(module.err, "velmora: " + name + " is a module; check-config reads a JSON config\n");
    }
}

// Only the last path component's extension counts. ".mts" is not one of the four extensions. A
// file named just ".ts" has no extension. "a.js/velmora" has its ".js" on a directory.
TEST(CheckConfig, OnlyTsTsxJsAndMjsAreModules) {
    EXPECT_TRUE(is_module("/a/velmora.ts"));
    EXPECT_TRUE(is_module("velmora.mjs"));
    EXPECT_FALSE(is_module("velmora.mts"));
    EXPECT_FALSE(is_module("/a/.ts"));
    EXPECT_FALSE(is_module("a.js/velmora"));
    EXPECT_FALSE(is_module("velmora.json"));
}

}  // namespace
}  // namespace velmora::launch
