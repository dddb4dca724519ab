#include "record_log.hpp"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace velmora_engine {

void RecordLog::write(std::string_view event, velmora::json::Object fields) {
    fields.insert(fields.begin(), {"event", velmora::json::Value(std::string(event))});
    // When the broker heard of it, on the clock every process shares: for timing against a
    // client's own clock.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    fields.emplace_back("at_ns", number(std::uint64_t(now.tv_sec) * 1'000'000'000u + std::uint64_t(now.tv_nsec)));
    std::string line = velmora::json::to_string(velmora::json::Value(std::move(fields)));
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        ssize_t n = ::write(file_.get(), line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        written += std::size_t(n);
    }
}

}  // namespace velmora_engine
