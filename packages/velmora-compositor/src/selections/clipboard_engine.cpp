#include "velmora/compositor/selections/clipboard_engine.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "velmora/compositor/engine/engine.hpp"
#include "velmora/compositor/engine/engine_session.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor {

namespace {

const std::uint8_t* bytes_of(const std::string& bytes) { return reinterpret_cast<const std::uint8_t*>(bytes.data()); }

}  // namespace

void set_the_engines_clipboard(EngineSession& session, Clipboard clipboard, const host::clipboard::Contents& contents) {
    if (!session.joined()) return;
    const auto number = static_cast<std::uint32_t>(clipboard);
    using SetItems = void(c_abi::Handle*, std::uint32_t, const c_abi::RawClipboardItem*, std::uint32_t);
    if (auto set_items = session.engine.symbol<SetItems>("velmora_clipboard_set_items")) {
        std::vector<std::string> mimes;
        std::vector<c_abi::RawClipboardItem> items;
        if (const std::string* text = contents.text()) {
            mimes.emplace_back("text/plain;charset=utf-8");
            items.push_back({nullptr, bytes_of(*text), text->size()});
        }
        if (const host::clipboard::Image* image = contents.image()) {
            check(image->mime.find('\0') == std::string::npos, "a MIME type read off a selection holds no nul");
            mimes.push_back(image->mime);
            items.push_back({nullptr, bytes_of(*image->bytes), image->bytes->size()});
        }
        for (std::size_t i = 0; i < items.size(); ++i) items[i].mime = mimes[i].c_str();
        (*set_items.value())(session.engine.handle(), number, items.data(), static_cast<std::uint32_t>(items.size()));
        return;
    }
    using Set = void(c_abi::Handle*, std::uint32_t, const std::uint8_t*, std::size_t);
    if (auto set = session.engine.symbol<Set>("velmora_clipboard_set")) {
        const std::string* text = contents.text();
        static const std::string none;
        const std::string& bytes = text ? *text : none;
        (*set.value())(session.engine.handle(), number, bytes_of(bytes), bytes.size());
    }
}

}  // namespace velmora::compositor
