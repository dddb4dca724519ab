#include "velmora/launch/heard.hpp"

#include "velmora/text.hpp"

namespace velmora::launch {

void Heard::line(std::string_view line) {
    if (text::is_blank(line)) return;
    if (keep_ != 0 && lines_.size() >= keep_) lines_.pop_front();
    lines_.emplace_back(line);
}

std::optional<std::string> Heard::said() const {
    if (lines_.empty()) return std::nullopt;
    std::string out;
    for (const auto& line : lines_) out += (out.empty() ? "" : "\n") + line;
    return out;
}

}  // namespace velmora::launch
