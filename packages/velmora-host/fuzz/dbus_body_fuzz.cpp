// Arbitrary bytes as a page's D-Bus body: the first line is the signature, the rest the body
// text. What is accepted writes as JSON that reads back as the same values; what is refused
// says why in one line of text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "velmora/host/system/dbus_json.hpp"
#include "velmora/invariant.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace dbus_json = velmora::host::dbus_json;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t feed = input.find('\n');
    const std::string_view signature = feed == std::string_view::npos ? input : input.substr(0, feed);
    const std::string_view body = feed == std::string_view::npos ? std::string_view() : input.substr(feed + 1);
    auto read = dbus_json::read(signature, body);
    if (!read) {
        velmora::check(!read.error().message.empty(), "a refusal says why");
        return 0;
    }
    const auto text = dbus_json::body_of(*read);
    velmora::check(text.signature == signature, "the body keeps its signature");
    auto again = dbus_json::read(text.signature, text.body);
    velmora::check(static_cast<bool>(again), "a written body reads back");
    velmora::check(*again == *read, "a written body reads back as the same values");
    return 0;
}
