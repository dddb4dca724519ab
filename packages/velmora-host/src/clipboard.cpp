#include "velmora/host/clipboard.hpp"

#include <algorithm>
#include <cctype>

#include "velmora/host/png_header.hpp"
#include "velmora/invariant.hpp"
#include "velmora/utf8.hpp"

namespace velmora::host::clipboard {

namespace {

constexpr std::size_t preview_characters = 160;

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

Bytes shared(std::string bytes) { return std::make_shared<const std::string>(std::move(bytes)); }

bool same_bytes(const Bytes& a, const Bytes& b) {
    if (!a || !b) return !a && !b;
    return a == b || *a == *b;
}

// The first `count` characters; the text is valid UTF-8, so no character is cut.
std::string first_characters(const std::string& text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) at += utf8::decode(text, at).length;
    return text.substr(0, at);
}

}  // namespace

bool is_text_name(std::string_view mime_type) {
    return std::any_of(std::begin(text_names), std::end(text_names),
                       [&](std::string_view name) { return same_ignoring_case(mime_type, name); });
}

std::optional<std::string> text_mime(const std::vector<std::string>& mime_types) {
    for (std::string_view name : text_names) {
        for (const std::string& offered : mime_types)
            if (same_ignoring_case(offered, name)) return offered;
    }
    return std::nullopt;
}

std::optional<std::string> image_mime(const std::vector<std::string>& mime_types) {
    for (const std::string& offered : mime_types)
        if (same_ignoring_case(offered, "image/png")) return offered;
    for (const std::string& offered : mime_types)
        if (offered.size() >= 6 && same_ignoring_case(std::string_view(offered).substr(0, 6), "image/")) return offered;
    return std::nullopt;
}

Contents Contents::of(std::optional<std::string> text, std::optional<std::pair<std::string, std::string>> image) {
    Contents made;
    if (text) {
        check(utf8::valid(*text), "a copied text is UTF-8");
        made.text_ = shared(std::move(*text));
    }
    if (image) made.image_ = Image{std::move(image->first), shared(std::move(image->second))};
    return made;
}

Contents Contents::from_offers(std::vector<std::pair<std::string, std::string>> offers) {
    std::vector<std::string> mimes;
    for (const auto& offer : offers) mimes.push_back(offer.first);
    const auto taken = [&](const std::string& mime) {
        return std::find_if(offers.begin(), offers.end(), [&](const auto& offer) { return offer.first == mime; });
    };
    std::optional<std::string> text;
    if (auto mime = text_mime(mimes)) {
        auto offer = taken(*mime);
        if (utf8::valid(offer->second)) text = offer->second;
    }
    std::optional<std::pair<std::string, std::string>> image;
    if (auto mime = image_mime(mimes)) image = std::move(*taken(*mime));
    return of(std::move(text), std::move(image));
}

std::size_t Contents::size() const {
    return (text_ ? text_->size() : 0) + (image_ ? image_->bytes->size() : 0);
}

std::vector<std::string> Contents::mimes() const {
    std::vector<std::string> out;
    if (text_) out.assign(std::begin(text_names), std::end(text_names));
    if (image_) out.push_back(image_->mime);
    return out;
}

Bytes Contents::bytes(std::string_view mime_type) const {
    if (text_ && is_text_name(mime_type)) return text_;
    if (image_ && same_ignoring_case(mime_type, image_->mime)) return image_->bytes;
    return nullptr;
}

bool Contents::operator==(const Contents& other) const {
    if (!same_bytes(text_, other.text_) || image_.has_value() != other.image_.has_value()) return false;
    return !image_ || (image_->mime == other.image_->mime && same_bytes(image_->bytes, other.image_->bytes));
}

bool History::record(Contents contents) {
    const bool no_text = contents.text() == nullptr || contents.text()->empty();
    if (no_text && contents.image() == nullptr) return false;
    if (contents.text() && contents.text()->size() > text_limit) return false;
    if (contents.image() && contents.image()->bytes->size() > image_limit) return false;

    const auto equal = std::find_if(kept_.begin(), kept_.end(), [&](const Copy& copy) { return copy.contents == contents; });
    if (equal == kept_.begin() && equal != kept_.end()) return false;
    if (equal != kept_.end()) {
        std::rotate(kept_.begin(), equal, equal + 1);
        return true;
    }
    kept_.insert(kept_.begin(), Copy{std::move(contents), ++last_id_});

    std::size_t total = 0;
    std::size_t count = 0;
    for (const Copy& copy : kept_) {
        if (count == history_records) break;
        if (count > 0 && total + copy.contents.size() > history_bytes) break;
        total += copy.contents.size();
        ++count;
    }
    kept_.resize(count);
    return true;
}

std::vector<protocol::ClipboardEntry> History::entries() const {
    std::vector<protocol::ClipboardEntry> out;
    for (const Copy& copy : kept_) out.push_back({copy.id, preview(copy.contents)});
    return out;
}

const Copy* History::find(std::uint32_t id) const {
    const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Copy& copy) { return copy.id == id; });
    return found == kept_.end() ? nullptr : &*found;
}

std::string preview(const Contents& contents) {
    if (const std::string* text = contents.text()) return first_characters(*text, preview_characters);
    const Image* image = contents.image();
    if (image == nullptr) return {};
    if (same_ignoring_case(image->mime, "image/png")) {
        if (auto size = png_size(*image->bytes))
            return "Image, " + std::to_string(size->width) + " \u00d7 " + std::to_string(size->height);
    }
    return "Image (" + image->mime + ")";
}

}  // namespace velmora::host::clipboard
