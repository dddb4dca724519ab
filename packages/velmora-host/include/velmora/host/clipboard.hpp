#pragma once
// What was copied, in the one shape the desktop keeps whatever it came from: at most one text
// and one image. The bytes are shared and never change, so that a content handed to the
// engine, a history entry and every paste under way read the same bytes without copies.
// Plain data and pure functions: no threads, no I/O, no logging.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velmora/protocol/desktop_state.hpp"

namespace velmora::host::clipboard {

using Bytes = std::shared_ptr<const std::string>;

// "text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING": any of them is the text.
inline constexpr std::string_view text_names[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING"};

// The text type to read from a source offering `mime_types`: the most preferred of the four
// names, as the source spelled it.
std::optional<std::string> text_mime(const std::vector<std::string>& mime_types);
// image/png, else the first image/ type, as the source spelled it.
std::optional<std::string> image_mime(const std::vector<std::string>& mime_types);
// One of the four text names, ASCII case ignored.
bool is_text_name(std::string_view mime_type);

struct Image {
    std::string mime;  // as the source wrote it
    Bytes bytes;
};

class Contents {
public:
    // Neither text nor image.
    Contents() = default;
    // The text must be valid UTF-8.
    static Contents of(std::optional<std::string> text, std::optional<std::pair<std::string, std::string>> image);
    // The text under the preferred text type when it is UTF-8, and the image under the
    // preferred image type; everything else offered is dropped.
    static Contents from_offers(std::vector<std::pair<std::string, std::string>> offers);

    const std::string* text() const { return text_.get(); }
    const Image* image() const { return image_ ? &*image_ : nullptr; }
    bool empty() const { return !text_ && !image_; }
    // Text bytes plus image bytes.
    std::size_t size() const;

    // The types the desktop offers it under: the four text names with a text, then the
    // image's type.
    std::vector<std::string> mimes() const;
    // What a paste of `mime_type` gets: the text under a text name, the image under its own
    // type (ASCII case ignored), else nothing.
    Bytes bytes(std::string_view mime_type) const;

    // Equal presence, text bytes, image type (byte for byte) and image bytes.
    bool operator==(const Contents& other) const;

private:
    Bytes text_;
    std::optional<Image> image_;
};

// One record of the history.
struct Copy {
    Contents contents;
    std::uint32_t id = 0;
};

inline constexpr std::size_t text_limit = 1'048'576;
inline constexpr std::size_t image_limit = 33'554'432;
inline constexpr std::size_t history_records = 32;
inline constexpr std::size_t history_bytes = 134'217'728;

// The clipboard copies the shell lists, newest first: at most 32, no two equal, 128 MiB in all.
class History {
public:
    // True when the history changed: a new record, or an equal one moved to the front. Empty
    // contents, a text above 1 MiB and an image above 32 MiB are refused.
    bool record(Contents contents);
    // Newest first, each with its preview.
    std::vector<protocol::ClipboardEntry> entries() const;
    const Copy* find(std::uint32_t id) const;
    const std::vector<Copy>& kept() const { return kept_; }

private:
    std::vector<Copy> kept_;
    std::uint32_t last_id_ = 0;
};

// The first 160 characters of a text, the PNG's size, or the image's type.
std::string preview(const Contents& contents);

}  // namespace velmora::host::clipboard
