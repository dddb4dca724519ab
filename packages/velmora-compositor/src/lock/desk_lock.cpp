/*
 * Logs a refusal made while the desk is locked: a shell's own request gets a warning, and anything
 * else the shell forwarded is logged at debug.
 */
#include "velmora/compositor/lock/desk_lock.hpp"

#include "velmora/log.hpp"

namespace velmora::compositor {

void say_what_the_lock_refused(Refused what) {
    constexpr const char* target = "velmora_compositor::locking";
    if (what == Refused::ShellRequest) {
        log::warn(target, "this desktop is locked; what the shell asked for is not done");
    } else {
        log::debug(target, "this desktop is locked; what the shell forwarded reaches no client");
    }
}

}  // namespace velmora::compositor
