#include "velmora/compositor/outputs/pnp_ids.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace velmora::compositor::pnp_ids {
namespace {

const std::filesystem::path fixtures = std::filesystem::path(VELMORA_SOURCE_DIR) / "packages/velmora-compositor/tests/outputs/fixtures";

TEST(PnpIds, TheFixtureTableSpellsVendorsOut) {
    auto table = read_the_table({fixtures / "pnp.ids"});
    ASSERT_TRUE(table) << table.error().message();
    const Vendors& vendors = table.value();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"abc Panel 7 1234", "Example Corp Panel 7 1234"},
        {"ABC", "Example Corp"},
        {"QQQ Panel", std::nullopt},
        // An indented line adds nothing, nor does a line with only an id.
        {"XYZ Indented", std::nullopt},
        {"QQ Panel", std::nullopt},
        // A later line replaces an earlier one; its carriage return is dropped.
        {"def Screen", "New Name Screen"},
        {"", std::nullopt},
    };
    for (const auto& [monitor, spelled] : cases) EXPECT_EQ(vendors.spelled_out(monitor), spelled) << monitor;
    EXPECT_EQ(vendors.size(), 2u);
}

TEST(PnpIds, TheFirstTableFoundEndsTheSearch) {
    // A missing file is passed over; a file of comments only is the answer, even when a good
    // table follows.
    auto found = read_the_table({fixtures / "missing.ids", fixtures / "pnp.ids"});
    ASSERT_TRUE(found);
    EXPECT_EQ(found.value().spelled_out("ABC"), "Example Corp");

    auto empty = read_the_table({fixtures / "comments-only.ids", fixtures / "pnp.ids"});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(),
              "the pnp.ids at " + (fixtures / "comments-only.ids").string() + " names no vendors at all");

    auto none = read_the_table({"/nonexistent/a.ids", "/nonexistent/b.ids"});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no pnp.ids where hwdata keeps one; looked in /nonexistent/a.ids, /nonexistent/b.ids");
}

TEST(PnpIds, TextThatIsNotUtf8IsUnreadable) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora-pnp-bad.ids";
    {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fputs("ABC Bad \xff name\n", file);
        std::fclose(file);
    }
    auto table = read_the_table({path, fixtures / "pnp.ids"});
    std::filesystem::remove(path);
    ASSERT_FALSE(table);
    EXPECT_TRUE(std::holds_alternative<Unreadable>(table.error().why));
}

}  // namespace
}  // namespace velmora::compositor::pnp_ids
