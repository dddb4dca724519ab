#include "velmora/host/notifications/notifications.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host_files.hpp"
#include "velmora/host/codecs/base64.hpp"

namespace velmora::host::notifications {
namespace {

using testing::put;
using testing::TempFolder;

Notifications empty_store(std::vector<std::filesystem::path> dirs = {}) {
    return Notifications(tray::TrayIcons(std::move(dirs), std::nullopt));
}

Notify plain(std::string summary = "hello") {
    Notify request;
    request.app_name = "App";
    request.summary = std::move(summary);
    return request;
}

std::vector<std::uint32_t> ids(const Notifications& store) {
    std::vector<std::uint32_t> out;
    for (const auto& entry : store.entries()) out.push_back(entry.notification.id);
    return out;
}

// The width and height in a PNG data URL's IHDR.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    const std::string bytes = base64::decoded(url.substr(prefix.size())).value();
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(std::uint8_t(bytes[at])) << 24) | (std::uint32_t(std::uint8_t(bytes[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint32_t(std::uint8_t(bytes[at + 3]));
    };
    return {be(16), be(20)};
}

ImageData image(std::int32_t width, std::int32_t height, std::int32_t channels = 4) {
    ImageData made{width, height, width * channels, true, 8, channels, {}};
    made.data.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * channels, 0x40);
    return made;
}

TEST(NotificationStore, IdsCountUpReplaceInPlaceAndWrapPastHeldOnes) {
    auto store = empty_store();
    EXPECT_EQ(store.notify(plain(), 1).id, 1u);
    EXPECT_EQ(store.notify(plain(), 1).id, 2u);
    Notify again = plain("again");
    again.replaces_id = 1;
    EXPECT_EQ(store.notify(std::move(again), 1).id, 1u);
    EXPECT_EQ(ids(store), (std::vector<std::uint32_t>{2, 1}));
    Notify nothing_held = plain();
    nothing_held.replaces_id = 77;
    EXPECT_EQ(store.notify(std::move(nothing_held), 1).id, 3u);

    store.set_next_id(4294967295u);
    EXPECT_EQ(store.notify(plain(), 1).id, 4294967295u);
    // 1, 2 and 3 are still held: the wrapped counter passes over them.
    EXPECT_EQ(store.notify(plain(), 1).id, 4u);
}

TEST(NotificationStore, TheHundredAndFirstEvictsTheOldestButAReplacementDoesNot) {
    auto store = empty_store();
    for (int i = 0; i < 100; ++i) EXPECT_EQ(store.notify(plain(), 1).evicted, std::nullopt);
    Notify replacing = plain();
    replacing.replaces_id = 50;
    EXPECT_EQ(store.notify(std::move(replacing), 1).evicted, std::nullopt);
    const Notified newest = store.notify(plain(), 1);
    EXPECT_EQ(newest.id, 101u);
    EXPECT_EQ(newest.evicted, 1u);
    EXPECT_EQ(store.entries().size(), 100u);
}

TEST(NotificationStore, ActionsHintsAndTimeoutsBecomeTheRecord) {
    struct Case {
        std::vector<std::string> actions;
        std::optional<std::string> origin;
        std::vector<protocol::NotificationAction> listed;
        bool clickable;
    };
    const std::vector<Case> cases = {
        {{"default", "Open", "reply", "Reply"}, std::nullopt, {{"reply", "Reply"}}, true},
        {{"a"}, std::nullopt, {}, false},
        {{"a", "A", "b"}, std::nullopt, {{"a", "A"}}, false},
        {{"settings", "Settings"}, std::nullopt, {{"settings", "Settings"}}, false},
        {{"settings", "Settings", "Default", "x"}, "Chat", {{"Default", "x"}}, false},
    };
    for (const Case& c : cases) {
        auto store = empty_store();
        Notify request = plain();
        request.actions = c.actions;
        request.hints.origin_name = c.origin;
        store.notify(std::move(request), 1);
        const auto& record = store.entries().front().notification;
        EXPECT_EQ(record.actions, c.listed);
        EXPECT_EQ(record.clickable, c.clickable);
        EXPECT_EQ(record.app_name, c.origin.value_or("App"));
    }

    const std::vector<std::pair<std::optional<std::uint8_t>, protocol::Urgency>> urgencies = {
        {std::nullopt, protocol::Urgency::Normal}, {0, protocol::Urgency::Low}, {1, protocol::Urgency::Normal},
        {2, protocol::Urgency::Critical}, {3, protocol::Urgency::Normal}};
    const std::vector<std::pair<std::int32_t, std::optional<std::uint32_t>>> timeouts = {
        {-1, std::nullopt}, {0, 0u}, {5000, 5000u}};
    auto store = empty_store();
    for (const auto& [hint, urgency] : urgencies) {
        Notify request = plain();
        request.hints.urgency = hint;
        store.notify(std::move(request), 1);
        EXPECT_EQ(store.entries().back().notification.urgency, urgency);
    }
    for (const auto& [expire, timeout] : timeouts) {
        Notify request = plain();
        request.expire_timeout = expire;
        request.sender = ":1.5";
        store.notify(std::move(request), 42);
        EXPECT_EQ(store.entries().back().notification.timeout_ms, timeout);
        EXPECT_EQ(store.entries().back().notification.time, 42u);
        EXPECT_EQ(store.entries().back().application, std::nullopt);  // no desktop entry
    }
}

// Whatever a caller sends, a record's texts and actions stay within what a person reads, cut
// between whole characters and marked; the portal's requests come through here too.
TEST(NotificationStore, LongTextsAreCutAndActionsCapped) {
    const std::string ellipsis = "\xE2\x80\xA6";
    // The é straddles the body's cut.
    const std::string long_text = std::string(body_limit - 4, 'x') + "\xC3\xA9 more";
    Notify request = plain(long_text);
    request.app_name = long_text;
    request.body = long_text;
    for (std::size_t key = 0; key <= most_actions; ++key)
        request.actions.insert(request.actions.end(), {std::to_string(key), long_text});
    request.actions.insert(request.actions.begin(), {std::string(key_limit + 1, 'k'), "Too long a key"});
    auto store = empty_store();
    store.notify(std::move(request), 1);
    const auto& record = store.entries().front().notification;
    const std::vector<std::pair<const std::string*, std::size_t>> texts = {
        {&record.app_name, app_name_limit}, {&record.summary, summary_limit}, {&record.body, body_limit},
        {&record.actions.front().label, label_limit}};
    for (const auto& [text, limit] : texts) {
        EXPECT_LE(text->size(), limit);
        EXPECT_TRUE(text->ends_with("x" + ellipsis)) << *text;
    }
    ASSERT_EQ(record.actions.size(), most_actions);
    EXPECT_EQ(record.actions.front().key, "0");
    EXPECT_EQ(record.actions.back().key, std::to_string(most_actions - 1));

    Notify fits = plain("short \xC3\xA9");
    fits.body = std::string(body_limit, 'b');
    store.notify(std::move(fits), 1);
    EXPECT_EQ(store.entries().back().notification.summary, "short \xC3\xA9");
    EXPECT_EQ(store.entries().back().notification.body, std::string(body_limit, 'b'));
}

TEST(NotificationStore, ImagesAreScaledToAtMost128AndBadOnesPassedOver) {
    const std::vector<std::pair<std::pair<int, int>, std::pair<std::uint32_t, std::uint32_t>>> sizes = {
        {{256, 64}, {128, 32}}, {{1000, 2}, {128, 1}}, {{100, 50}, {100, 50}}};
    for (const auto& [given, written] : sizes) {
        EXPECT_EQ(png_size(pixels(image(given.first, given.second))), written);
    }

    // The exact PNG of one three-channel pixel (10, 20, 30) written as alpha 255 first.
    ImageData rgb{1, 1, 3, false, 8, 3, {0x0a, 0x14, 0x1e}};
    ImageData rgba{1, 1, 4, true, 8, 4, {0x0a, 0x14, 0x1e, 0xff}};
    EXPECT_EQ(pixels(rgb), pixels(rgba));

    auto bad = [](auto change) {
        ImageData made = image(4, 4);
        change(made);
        return made;
    };
    const std::vector<ImageData> unusable = {
        bad([](ImageData& i) { i.bits_per_sample = 16; }), bad([](ImageData& i) { i.channels = 2; }),
        bad([](ImageData& i) { i.width = 0; }),           bad([](ImageData& i) { i.rowstride = 15; }),
        bad([](ImageData& i) { i.data.pop_back(); }),     bad([](ImageData& i) { i.height = -1; }),
        bad([](ImageData& i) { i.rowstride = 2147483647; }),
    };
    TempFolder folder;
    put(folder / "icon.svg", "\n\n  <svg xmlns='http://www.w3.org/2000/svg'/>");
    for (const ImageData& broken : unusable) {
        EXPECT_FALSE(usable(broken));
        auto store = empty_store();
        Notify request = plain();
        request.hints.image = broken;
        request.hints.image_path = (folder / "icon.svg").string();
        store.notify(std::move(request), 1);
        EXPECT_TRUE(store.entries().front().notification.icon->starts_with("data:image/svg+xml;base64,"));
    }
}

TEST(NotificationStore, IconSourcesInOrderAndFilesReadSafely) {
    TempFolder folder;
    const auto data = folder / "share";
    put(data / "icons/hicolor/32x32/apps/chat.png", "PNG-ish");
    put(folder / "photo", "\xff\xd8\xff\xe0 jpeg");
    put(folder / "big.svg", "<svg" + std::string(300000, ' '));
    put(folder / "text", "just text");
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", folder / "zero");

    struct Case {
        std::string app_icon;
        std::optional<std::string> expected_prefix;
    };
    const std::vector<Case> cases = {
        {"file://" + (folder / "photo").string(), "data:image/jpeg;base64,"},
        {"chat", "data:image/png;base64,"},
        {"file://chat", "data:image/png;base64,"},
        {"", std::nullopt},
        {"file://", std::nullopt},
        {(folder / "big.svg").string(), std::nullopt},
        {(folder / "text").string(), std::nullopt},
        {(folder / "fifo").string(), std::nullopt},
        {(folder / "zero").string(), std::nullopt},
        {folder.path().string(), std::nullopt},
    };
    for (const Case& c : cases) {
        auto store = empty_store({data});
        Notify request = plain();
        request.app_icon = c.app_icon;
        store.notify(std::move(request), 1);
        const auto& icon = store.entries().front().notification.icon;
        if (c.expected_prefix) {
            ASSERT_TRUE(icon) << c.app_icon;
            EXPECT_TRUE(icon->starts_with(*c.expected_prefix)) << c.app_icon;
        } else {
            EXPECT_EQ(icon, std::nullopt) << c.app_icon;
        }
    }

    // The portal's icon comes before app_icon; its bytes are sniffed, not trusted.
    auto store = empty_store({data});
    Notify themed = plain();
    themed.icon = Themed{{"missing", "chat"}};
    themed.app_icon = (folder / "photo").string();
    store.notify(std::move(themed), 1);
    EXPECT_TRUE(store.entries().back().notification.icon->starts_with("data:image/png;base64,"));
    Notify bytes = plain();
    bytes.icon = Bytes{"GIF89a..."};
    store.notify(std::move(bytes), 1);
    EXPECT_TRUE(store.entries().back().notification.icon->starts_with("data:image/gif;base64,"));
    Notify unknown = plain();
    unknown.icon = Bytes{"nothing known"};
    store.notify(std::move(unknown), 1);
    EXPECT_EQ(store.entries().back().notification.icon, std::nullopt);
}

TEST(NotificationStore, Sniffing) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
        {"\xff\xd8\xff", "image/jpeg"},
        {"GIF87a", "image/gif"},
        {std::string("RIFF\x10\x00\x00\x00WEBPVP8 ", 16), "image/webp"},
        {std::string("RIFF\x10\x00\x00\x00WEB", 11), std::nullopt},
        {" \t\n<?xml version='1.0'?>", "image/svg+xml"},
        {std::string(300, ' ') + "<svg", std::nullopt},
        {"<html>", std::nullopt},
    };
    for (const auto& [bytes, type] : cases) EXPECT_EQ(sniffed(bytes), type) << bytes;
}

TEST(NotificationStore, InvokeDismissAndClose) {
    auto store = empty_store();
    Notify clickable = plain();
    clickable.actions = {"default", "Open", "yes", "Yes"};
    Notify resident = plain();
    resident.actions = {"yes", "Yes"};
    resident.hints.resident = true;
    store.notify(std::move(clickable), 1);  // 1
    store.notify(std::move(resident), 1);   // 2
    store.notify(plain(), 1);               // 3

    EXPECT_EQ(store.invoke(3, "default"), Invocation::Missed);
    EXPECT_EQ(store.invoke(2, "default"), Invocation::Missed);
    EXPECT_EQ(store.invoke(2, "no"), Invocation::Missed);
    EXPECT_EQ(store.invoke(9, "yes"), Invocation::Missed);
    EXPECT_EQ(store.invoke(2, "yes"), Invocation::Kept);
    EXPECT_EQ(store.invoke(1, "default"), Invocation::Removed);
    EXPECT_EQ(ids(store), (std::vector<std::uint32_t>{2, 3}));

    EXPECT_EQ(store.dismiss({3, 99, 3}), (std::vector<std::uint32_t>{3, 3}));
    EXPECT_EQ(ids(store), (std::vector<std::uint32_t>{2}));
    EXPECT_FALSE(store.close(3));
    EXPECT_TRUE(store.close(2));
    EXPECT_TRUE(store.entries().empty());
}

// An icon made after its notification was admitted lands only on that admission: a
// notification replaced, closed or evicted meanwhile never shows the icon of its predecessor.
TEST(NotificationStore, AnIconMadeLaterLandsOnlyOnItsOwnAdmission) {
    auto store = empty_store();
    Notify imaged = plain();
    imaged.hints.image = image(2, 2);
    const Admitted first = store.admit(std::move(imaged), 1);
    ASSERT_TRUE(first.sources);
    EXPECT_EQ(store.entries().back().notification.icon, std::nullopt);
    EXPECT_FALSE(store.admit(plain(), 1).sources);  // nothing to make: no icon will come

    Notify replacing = plain("replaced");
    replacing.replaces_id = first.notified.id;
    replacing.app_icon = "some-name";
    const Admitted second = store.admit(std::move(replacing), 1);
    EXPECT_EQ(second.notified.id, first.notified.id);
    EXPECT_FALSE(store.awaits_icon(first.notified.id, first.number));
    EXPECT_FALSE(store.give_icon(first.notified.id, first.number, "data:old"));
    EXPECT_EQ(store.find(first.notified.id)->notification.icon, std::nullopt);

    EXPECT_TRUE(store.awaits_icon(second.notified.id, second.number));
    EXPECT_TRUE(store.give_icon(second.notified.id, second.number, "data:new"));
    EXPECT_EQ(store.find(second.notified.id)->notification.icon, "data:new");
    EXPECT_FALSE(store.give_icon(second.notified.id, second.number, "data:again"));  // given once

    // The sources make what `notify` would have made.
    EXPECT_EQ(icon_of(*first.sources, store.icons()), pixels(image(2, 2)));
    Notify closed = plain();
    closed.hints.image = image(1, 1);
    const Admitted gone = store.admit(std::move(closed), 1);
    EXPECT_TRUE(store.close(gone.notified.id));
    EXPECT_FALSE(store.give_icon(gone.notified.id, gone.number, "data:late"));
}

// A replacement whose icon is still to be made shows the one it replaces meanwhile, never
// longer: its own, or none when its sources yield none; without sources it has none at once.
TEST(NotificationStore, AReplacementShowsItsPredecessorsIconUntilItsOwnIsMade) {
    struct Case {
        const char* name;
        bool has_sources;
        std::optional<std::string> made;  // what its sources yield
        std::optional<std::string> shown_after;
    };
    const std::vector<Case> cases = {
        {"its own icon", true, "data:new", "data:new"},
        {"sources that yield nothing", true, std::nullopt, std::nullopt},
        {"no sources", false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto store = empty_store();
        Notify first = plain();
        first.app_icon = "first";
        const Admitted before = store.admit(std::move(first), 1);
        ASSERT_TRUE(store.give_icon(before.notified.id, before.number, "data:old"));

        Notify replacing = plain("replaced");
        replacing.replaces_id = before.notified.id;
        if (c.has_sources) replacing.app_icon = "second";
        const Admitted after = store.admit(std::move(replacing), 2);
        const std::uint32_t id = after.notified.id;
        ASSERT_EQ(id, before.notified.id);
        ASSERT_EQ(after.sources.has_value(), c.has_sources);
        if (!c.has_sources) {
            EXPECT_EQ(store.find(id)->notification.icon, std::nullopt);
            continue;
        }
        EXPECT_TRUE(store.awaits_icon(id, after.number));
        EXPECT_EQ(store.find(id)->notification.icon, "data:old");
        EXPECT_EQ(store.list().front().icon, "data:old");
        EXPECT_FALSE(store.give_icon(id, before.number, "data:stale"));  // the predecessor's admission
        EXPECT_TRUE(store.give_icon(id, after.number, c.made));
        EXPECT_EQ(store.find(id)->notification.icon, c.shown_after);
        EXPECT_FALSE(store.awaits_icon(id, after.number));
        EXPECT_FALSE(store.give_icon(id, after.number, "data:again"));
    }
    // A notification without a predecessor that gets no icon changes nothing.
    auto store = empty_store();
    Notify named = plain();
    named.app_icon = "missing";
    const Admitted alone = store.admit(std::move(named), 1);
    EXPECT_TRUE(store.awaits_icon(alone.notified.id, alone.number));
    EXPECT_FALSE(store.give_icon(alone.notified.id, alone.number, std::nullopt));
    EXPECT_FALSE(store.awaits_icon(alone.notified.id, alone.number));
}

// Every change sends the whole list: a hundred held icons of ~87 KB would be 8.7 MB copied
// per list, on the thread that answers the next Notify. The lists hold one copy between them.
TEST(NotificationStore, ListsShareTheHeldIconsInsteadOfCopyingThem) {
    auto store = empty_store();
    for (std::size_t i = 0; i < most_held; ++i) {
        const Admitted admitted = store.admit(plain(), 1);
        ASSERT_TRUE(store.give_icon(admitted.notified.id, admitted.number, std::string(87 * 1024, 'i')));
    }
    const std::vector<protocol::Notification> first = store.list();
    const std::vector<protocol::Notification> second = store.list();
    ASSERT_EQ(first.size(), most_held);
    for (std::size_t i = 0; i < most_held; ++i) {
        ASSERT_TRUE(first[i].icon && second[i].icon);
        EXPECT_EQ(first[i].icon->str().data(), second[i].icon->str().data()) << i;
        EXPECT_EQ(first[i].icon->str().data(), store.entries()[i].notification.icon->str().data()) << i;
    }
}

}  // namespace
}  // namespace velmora::host::notifications
