#pragma once
// The last lines a part said on its standard error, kept for the message that ends a desktop.
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::launch {

class Heard {
public:
    explicit Heard(std::size_t keep) : keep_(keep) {}
    // Keeps the line, as it came, unless it is blank.
    void line(std::string_view line);
    // The kept lines joined by newlines, oldest first; none when nothing was said.
    std::optional<std::string> said() const;

private:
    std::size_t keep_;
    std::deque<std::string> lines_;
};

}  // namespace velmora::launch
