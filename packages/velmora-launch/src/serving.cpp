#include "velmora/launch/serving.hpp"

#include "velmora/launch/supervise.hpp"

namespace velmora::launch {

std::function<bool()> while_the_engine_starts(std::chrono::steady_clock::time_point start) {
    return [start] {
        return interrupted() || std::chrono::steady_clock::now() - start > std::chrono::seconds(60);
    };
}

}  // namespace velmora::launch
