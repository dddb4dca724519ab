#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/codecs/base64.hpp"
#include "velmora/host/tray/item.hpp"
#include "velmora/host/tray/reads.hpp"
#include "velmora/host/tray/registry.hpp"
#include "velmora/host/tray/tray_icons.hpp"

namespace velmora::host::tray {
namespace {

using testing::put;
using testing::TempFolder;
using Ids = std::vector<std::string>;

std::string url_of(const std::string& mime, const std::string& bytes) {
    return "data:" + mime + ";base64," + base64::encoded(bytes);
}

protocol::TrayItem shown(const std::string& id) { return protocol::TrayItem{id, id, std::nullopt, "bus", std::nullopt, false}; }

TEST(TrayRegistry, PublicNamesStayUniqueAndFree) {
    Registry registry;
    const auto a = *registry.register_item(":1.1", ":1.1", "/a");
    const auto b = *registry.register_item(":1.2", ":1.2", "/b");
    const auto c = *registry.register_item(":1.3", ":1.3", "/c");
    const auto d = *registry.register_item(":1.4", ":1.4", "/d");
    EXPECT_EQ(a, ":1.1/a");
    EXPECT_EQ(registry.register_item(":1.1", ":1.9", "/a"), std::nullopt);
    EXPECT_EQ(registry.named(a, "X"), "X");
    EXPECT_EQ(registry.named(b, "X"), "X#2");
    EXPECT_EQ(registry.named(c, "X#2"), "X#2#2");
    EXPECT_EQ(registry.named(a, "other"), "X");  // fixed once given
    EXPECT_EQ(registry.named(d, ""), d);
    EXPECT_THROW(registry.named(":1.7/none", "X"), InvariantBroken);

    EXPECT_EQ(registry.vanished(":1.1"), Ids{a});
    const auto e = *registry.register_item(":1.5", ":1.5", "/e");
    EXPECT_EQ(registry.named(e, "X"), "X");
    EXPECT_EQ(registry.clicked("X#2"), (Address{":1.2", "/b"}));
    EXPECT_EQ(registry.clicked(b), std::nullopt);  // the registry id is not the public name
}

TEST(TrayRegistry, OwnersMovesAndWhatIsShown) {
    Registry registry;
    const auto named = *registry.register_item("org.app", ":1.1", "/StatusNotifierItem");
    const auto other = *registry.register_item(":1.2", ":1.2", "/x");
    EXPECT_EQ(registry.sent_by(":1.1", "/StatusNotifierItem"), Ids{named});
    registry.moved("org.app", ":1.3");
    EXPECT_TRUE(registry.sent_by(":1.1", "/StatusNotifierItem").empty());
    EXPECT_EQ(registry.sent_by(":1.3", "/StatusNotifierItem"), Ids{named});

    registry.show(other, shown("o"));
    EXPECT_EQ(registry.ids(), (Ids{named, other}));
    EXPECT_EQ(registry.items(), std::vector<protocol::TrayItem>{shown("o")});
    registry.show(other, std::nullopt);
    EXPECT_TRUE(registry.items().empty());

    // Either the owner or the bus name leaving removes it; the second finds nothing.
    EXPECT_EQ(registry.vanished(":1.3"), Ids{named});
    EXPECT_TRUE(registry.vanished("org.app").empty());
    registry.show(named, shown("gone"));
    EXPECT_EQ(registry.ids(), Ids{other});
    EXPECT_TRUE(registry.items().empty());
}

TEST(TrayReads, OneReadInFlightAndLateResultsAreStale) {
    Reads reads;
    const auto first = reads.wanted("a");
    ASSERT_EQ(first, 0u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reads.wanted("a"), std::nullopt);
    const Landing again = reads.landed("a", *first);
    ASSERT_TRUE(std::holds_alternative<Again>(again));
    const auto second = std::get<Again>(again).number;
    EXPECT_TRUE(std::holds_alternative<Stale>(reads.landed("a", *first)));
    EXPECT_TRUE(std::holds_alternative<Done>(reads.landed("a", second)));

    // Gone and registered again: the old read's number no longer counts.
    const auto old = *reads.wanted("b");
    reads.forget("b");
    const auto fresh = *reads.wanted("b");
    EXPECT_TRUE(std::holds_alternative<Stale>(reads.landed("b", old)));
    EXPECT_TRUE(std::holds_alternative<Done>(reads.landed("b", fresh)));

    EXPECT_TRUE(reads.hung("c"));
    EXPECT_FALSE(reads.hung("c"));
    reads.forget("c");
    EXPECT_TRUE(reads.hung("c"));
}

TEST(TrayReads, Addresses) {
    EXPECT_EQ(address("org.kde.StatusNotifierItem-5-1", ":1.9"),
              (Address{"org.kde.StatusNotifierItem-5-1", "/StatusNotifierItem"}));
    EXPECT_EQ(address("/org/ayatana/NotificationItem/app", ":1.9"),
              (Address{":1.9", "/org/ayatana/NotificationItem/app"}));
    EXPECT_EQ(address(":1.4/a/b", ":1.9"), (Address{":1.4", "/a/b"}));
}

TEST(TrayIcons, FilesAreCappedTypedByNameAndNeverBlock) {
    TempFolder folder;
    put(folder / "max.png", std::string(icon_file_limit, 'p'));
    put(folder / "over.png", std::string(icon_file_limit + 1, 'p'));
    put(folder / "upper.PNG", "p");
    put(folder / "icon.svg", "<svg/>");
    ASSERT_EQ(::mkfifo((folder / "fifo.png").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero.png");
    EXPECT_EQ(read(folder / "max.png"), url_of("image/png", std::string(icon_file_limit, 'p')));
    EXPECT_EQ(read(folder / "icon.svg"), url_of("image/svg+xml", "<svg/>"));
    for (const char* name : {"over.png", "upper.PNG", "fifo.png", "zero.png", "missing.png", ".png"})
        EXPECT_EQ(read(folder / name), std::nullopt) << name;
}

TEST(TrayIcons, LookupOrderAndTheCache) {
    TempFolder folder;
    const auto data = folder / "share";
    const auto own = folder / "own";
    put(data / "icons/hicolor/32x32/apps/app.png", std::string(200 * 1024, 'x'));  // too large: skipped
    put(data / "icons/hicolor/32x32/apps/app.svg", "<svg/>");
    put(data / "pixmaps/legacy.png", "legacy");
    put(own / "app.png", "own");
    put(data / "icons/hicolor/32x32/apps/named.png.png", "double");

    TrayIcons icons({data}, std::nullopt);
    EXPECT_EQ(icons.icon("app", ""), url_of("image/svg+xml", "<svg/>"));
    EXPECT_EQ(icons.icon("app", own.string()), url_of("image/png", "own"));
    EXPECT_EQ(icons.icon("legacy", ""), url_of("image/png", "legacy"));
    EXPECT_EQ(icons.icon("named.png", ""), url_of("image/png", "double"));
    EXPECT_EQ(icons.icon("", ""), std::nullopt);

    // A miss is remembered until the theme is set again.
    EXPECT_EQ(icons.icon("late", ""), std::nullopt);
    put(data / "pixmaps/late.png", "late");
    EXPECT_EQ(icons.icon("late", ""), std::nullopt);
    icons.retheme(std::nullopt);
    EXPECT_EQ(icons.icon("late", ""), url_of("image/png", "late"));

    // 32 answers are kept, the least recently used dropped first.
    icons.retheme(std::nullopt);
    EXPECT_TRUE(icons.icon("legacy", ""));
    for (int i = 0; i < 31; ++i) icons.icon("miss" + std::to_string(i), "");
    EXPECT_TRUE(icons.icon("legacy", ""));  // refreshed
    std::filesystem::remove(data / "pixmaps/legacy.png");
    for (int i = 31; i < 62; ++i) icons.icon("miss" + std::to_string(i), "");
    EXPECT_TRUE(icons.icon("legacy", ""));  // survived 31 more
    icons.icon("one more", "");
    icons.icon("and another", "");
    for (int i = 62; i < 93; ++i) icons.icon("miss" + std::to_string(i), "");
    EXPECT_EQ(icons.icon("legacy", ""), std::nullopt);  // dropped, looked for again
}

Pixmap solid(std::int32_t width, std::int32_t height, char fill = '\x7f') {
    return Pixmap{std::string(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4, fill), width,
                  height};
}

TEST(TrayIcons, PixmapChoiceAndScaling) {
    const auto chosen = [](std::vector<Pixmap> pixmaps, const Pixmap& expected) {
        EXPECT_EQ(pixmap(pixmaps), pixmap({expected}));
    };
    chosen({solid(16, 16), solid(22, 22), solid(48, 48), solid(64, 64)}, solid(48, 48));
    chosen({solid(16, 16), solid(22, 22)}, solid(22, 22));
    Pixmap short_one = solid(64, 64);
    short_one.bytes.pop_back();
    chosen({short_one, solid(16, 16)}, solid(16, 16));
    chosen({solid(48, 48, 'a'), solid(48, 48, 'b')}, solid(48, 48, 'a'));
    chosen({solid(22, 22, 'a'), solid(22, 22, 'b')}, solid(22, 22, 'b'));
    EXPECT_EQ(pixmap({short_one, solid(0, 0)}), std::nullopt);

    // One over 128 on a side is written at 128, like a notification's image.
    const std::string big = *pixmap({solid(512, 256)});
    const std::string bytes = *base64::decoded(big.substr(std::string("data:image/png;base64,").size()));
    EXPECT_EQ(bytes.substr(16, 8), std::string("\0\0\0\x80\0\0\0\x40", 8));
}

dbus::Variant pixmaps_of(const std::vector<Pixmap>& pixmaps) {
    std::vector<std::tuple<std::int32_t, std::int32_t, std::vector<std::uint8_t>>> raw;
    for (const auto& p : pixmaps) raw.emplace_back(p.width, p.height, std::vector<std::uint8_t>(p.bytes.begin(), p.bytes.end()));
    return dbus::Variant::of(raw);
}

TEST(TrayItems, PropertiesParseStrictly) {
    const dbus::Variant tip = dbus::Variant::structure(
        {dbus::Variant("i"), pixmaps_of({}), dbus::Variant("Tip"), dbus::Variant("d"), dbus::Variant(int32_t{1})});
    const Properties parsed = parse({{"Id", dbus::Variant("app")},
                                     {"Title", dbus::Variant("Title")},
                                     {"ToolTip", tip},
                                     {"Status", dbus::Variant("NeedsAttention")},
                                     {"IconName", dbus::Variant("icon")},
                                     {"IconPixmap", pixmaps_of({solid(1, 1)})},
                                     {"Menu", dbus::Variant(dbus::ObjectPath{"/MenuBar"})},
                                     {"ItemIsMenu", dbus::Variant(true)},
                                     {"Other", dbus::Variant(int32_t{3})}});
    EXPECT_EQ(parsed.id, "app");
    EXPECT_EQ(parsed.tool_tip, "Tip");
    EXPECT_EQ(parsed.status, Status::NeedsAttention);
    EXPECT_EQ(parsed.icon_pixmap, std::vector<Pixmap>{solid(1, 1)});
    EXPECT_EQ(parsed.menu, "/MenuBar");
    EXPECT_TRUE(parsed.item_is_menu);

    const Properties wrong = parse({{"Status", dbus::Variant("passive")},
                                    {"Menu", dbus::Variant("/MenuBar")},
                                    {"ItemIsMenu", dbus::Variant("true")},
                                    {"IconPixmap", dbus::Variant::of(std::vector<std::tuple<int32_t, int32_t>>{{1, 1}})},
                                    {"ToolTip", dbus::Variant::structure({dbus::Variant("i"), dbus::Variant("t")})},
                                    {"Title", dbus::Variant(uint32_t{1})}});
    EXPECT_EQ(wrong, Properties{});
}

TEST(TrayItems, WhatTheShellIsShown) {
    TempFolder folder;
    put(folder / "normal.png", "normal");
    put(folder / "alert.png", "alert");
    TrayIcons icons({}, std::nullopt);
    Properties p;
    p.icon_name = "normal";
    p.icon_theme_path = folder.path().string();
    p.menu = "/NO_DBUSMENU";
    auto item_of = [&](const Properties& properties) { return item("shown", ":1.5", properties, icons); };

    EXPECT_EQ(item_of(p), (protocol::TrayItem{"shown", "shown", url_of("image/png", "normal"), ":1.5", std::nullopt, false}));
    p.status = Status::NeedsAttention;
    EXPECT_EQ(item_of(p)->icon, url_of("image/png", "normal"));
    p.attention_icon_name = "alert";
    EXPECT_EQ(item_of(p)->icon, url_of("image/png", "alert"));
    p.status = Status::Passive;
    EXPECT_EQ(item_of(p), std::nullopt);

    Properties titles;
    titles.id = "Id";
    titles.menu = "/Menu";
    EXPECT_EQ(item_of(titles)->title, "Id");
    EXPECT_EQ(item_of(titles)->menu, "/Menu");
    titles.title = "Title";
    EXPECT_EQ(item_of(titles)->title, "Title");
    titles.tool_tip = "Tip";
    EXPECT_EQ(item_of(titles)->title, "Tip");
    titles.icon_pixmap = {solid(22, 22)};
    EXPECT_EQ(item_of(titles)->icon, pixmap({solid(22, 22)}));
}

}  // namespace
}  // namespace velmora::host::tray
