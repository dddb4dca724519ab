#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "home_is.hpp"
#include "velmora/config/config_store.hpp"
#include "velmora/testing/temp_folder.hpp"

namespace velmora::config {
namespace {

namespace fs = std::filesystem;

// A fresh directory for one test, removed with everything in it afterwards.
class Scratch {
public:
    fs::path file(const std::string& name, const std::string& contents) const {
        const fs::path path = folder_ / name;
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    const fs::path& dir() const { return folder_.path(); }

private:
    velmora::testing::TempFolder folder_;
};

std::string load_failure(const fs::path& path) {
    auto config = Config::load(path);
    return config ? "ok" : config.error().text();
}

TEST(ConfigLoad, TellsWhyTheFileCouldNotBeHad) {
    const Scratch scratch;
    const std::string dir = scratch.dir().native();
    EXPECT_EQ(load_failure(scratch.dir() / "missing.json"),
              "could not read config file " + dir + "/missing.json: No such file or directory (os error 2)");
    EXPECT_EQ(load_failure(scratch.dir()), "could not read config file " + dir + ": Is a directory (os error 21)");
    EXPECT_EQ(load_failure(scratch.file("latin1.json", "{\"shell\":\"caf\xe9\"}")),
              "could not read config file " + dir + "/latin1.json: stream did not contain valid UTF-8");
    EXPECT_EQ(load_failure(scratch.file("empty.json", "")),
              "the config at " + dir +
                  "/empty.json could not be loaded:\ninvalid config syntax: EOF while parsing a value at line 1 column 0");
    EXPECT_EQ(load_failure(scratch.file("idle.json", R"({"idle":{"blank_after_seconds":0}})")),
              "the config at " + dir +
                  "/idle.json could not be loaded:\ninvalid config: idle.blank_after_seconds must be at least 1 second; "
                  "leave the key out for a desktop whose screens never blank");
}

TEST(ConfigLoad, ReadsAGoodFile) {
    const Scratch scratch;
    auto config = Config::load(scratch.file("velmora.json", R"({"shell":"desk","lock":{"pam_service":"login"}})"));
    ASSERT_TRUE(config.ok()) << config.error().text();
    EXPECT_EQ(config->shell, "desk");
    EXPECT_EQ(config->lock.service(), "login");
}

TEST(ConfigLoad, TheFuzzersSeedsAreValidConfigurations) {
    const HomeIs home("/home/user");
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(VELMORA_SOURCE_DIR) / "packages/velmora-config/fuzz/corpus")) {
        auto config = Config::load(entry.path());
        EXPECT_TRUE(config.ok()) << config.error().text();
        ++seeds;
    }
    EXPECT_GE(seeds, 3u);
}

TEST(ConfigStore, KeepsTheLastGoodConfigurationAndTheLastFailure) {
    const Scratch scratch;
    Config first;
    first.shell = "first";
    ConfigStore store(first);
    EXPECT_FALSE(store.last_failure().has_value());

    const auto missing = store.apply(Config::load(scratch.dir() / "missing.json"));
    ASSERT_FALSE(missing.ok());
    const auto empty = store.apply(Config::load(scratch.file("empty.json", "")));
    ASSERT_FALSE(empty.ok());
    EXPECT_EQ(store.last_failure(), empty.error());
    EXPECT_NE(empty.error(), missing.error());
    EXPECT_EQ(store.config(), first);

    ASSERT_TRUE(store.apply(Config::parse(R"({"shell":"second"})")).ok());
    EXPECT_FALSE(store.last_failure().has_value());
    EXPECT_EQ(store.config().shell, "second");
}

}  // namespace
}  // namespace velmora::config
