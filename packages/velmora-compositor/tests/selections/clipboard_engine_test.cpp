// The engine's clipboards as the stand-in engine records them: every item through
// velmora_clipboard_set_items, the text alone through velmora_clipboard_set without it.
#include <gtest/gtest.h>

#include <string>

#include "support/engine_helpers.hpp"
#include "velmora/compositor/selections/clipboard_engine.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora::compositor {
namespace {

using host::clipboard::Contents;
using stand_in::broker_hex;
using testing::EngineFrames;

// Writes the record's "items" member back out as JSON text, so a whole list of items can be
// compared as one string.
std::string items_of(const json::Value& record) { return json::to_string(*record.find("items")); }

// Builds the JSON text one recorded item should have: the MIME type as given and the bytes
// hex-encoded by broker_hex. For example, item("IMAGE/PNG", "png bytes") gives
// {"mime":"IMAGE/PNG","bytes":"<broker_hex of png bytes>"}.
std::string item(const std::string& mime, const std::string& bytes) {
    return R"({"mime":")" + mime + R"(","bytes":")" + broker_hex(bytes) + R"("})";
}

// The primary selection, holding text and an image, is recorded as clipboard 1. Its text comes
// first under text/plain;charset=utf-8 and the image keeps its type exactly as written, upper case
// included. An empty Contents for the regular clipboard is recorded as clipboard 0 with an empty
// list.
TEST(ClipboardEngine, TheEngineGetsTheTextFirstThenTheImageOrNothingForAnEmptyCopy) {
    EngineFrames engine;
    ASSERT_TRUE(engine.frames && engine.frames->engine);
    set_the_engines_clipboard(engine.session(), Clipboard::Primary,
                              Contents::of("words", std::pair("IMAGE/PNG", "png bytes")));
    set_the_engines_clipboard(engine.session(), Clipboard::Clipboard, Contents());
    // Waits for two clipboard_set records; the size check stops the test before sets[1] is read if
    // fewer came.
    const auto sets = engine.records("clipboard_set", 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(stand_in::number_in(sets[0], "clipboard"), 1u);
    EXPECT_EQ(items_of(sets[0]), "[" + item("text/plain;charset=utf-8", "words") + "," + item("IMAGE/PNG", "png bytes") + "]");
    EXPECT_EQ(stand_in::number_in(sets[1], "clipboard"), 0u);
    EXPECT_EQ(items_of(sets[1]), "[]");
}

TEST(ClipboardEngine, WithoutItemsTheEngineGetsTheTextAlone) {
    EngineFrames engine(stand_in::EngineLibrary::NoClipboardItems);
    ASSERT_TRUE(engine.frames && engine.frames->engine);
    set_the_engines_clipboard(engine.session(), Clipboard::Clipboard,
                              Contents::of("words", std::pair("image/png", "png bytes")));
    // No text, only an image: the image is not passed on, and the record holds one text item with
    // an empty string.
    set_the_engines_clipboard(engine.session(), Clipboard::Clipboard,
                              Contents::of(std::nullopt, std::pair("image/png", "png bytes")));
    const auto sets = engine.records("clipboard_set", 2);
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(stand_in::text_in(sets[0], "call"), "clipboard_set");
    EXPECT_EQ(items_of(sets[0]), "[" + item("text/plain;charset=utf-8", "words") + "]");
    EXPECT_EQ(items_of(sets[1]), "[" + item("text/plain;charset=utf-8", "") + "]") << "no text: an empty one";
}

}  // namespace
}  // namespace velmora::compositor
