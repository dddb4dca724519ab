#pragma once
// A text that never changes once made, shared by every copy of the records that hold it: a
// notification's icon goes out in each list of notifications, and copying a list copies a
// pointer per icon, not the icon. It reads and writes as a plain JSON string.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::protocol {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty(); }
    std::size_t size() const { return str().size(); }
    bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }

    // The same text is equal without a look at its bytes.
    friend bool operator==(const SharedText& a, const SharedText& b) { return a.text_ == b.text_ || a.str() == b.str(); }
    friend bool operator==(const SharedText& a, const std::string& b) { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) { return a.str() == b; }

private:
    static const std::string& empty() {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

}  // namespace velmora::protocol
