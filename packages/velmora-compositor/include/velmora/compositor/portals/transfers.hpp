#pragma once
// Pastes of a remote-desktop session's clipboard offer, held until the session's application
// writes them (the Clipboard portal takes one by its serial) or until they expire. One timer
// thread expires them all, and at most `most` are held: the oldest goes first, closing its
// pipe, so no client can pile up threads or descriptors.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/dbus/error.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/result.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::portals {

class Transfers {
public:
    explicit Transfers(std::chrono::milliseconds hold_for = std::chrono::seconds(15), std::size_t most = 64);
    Transfers(const Transfers&) = delete;
    Transfers& operator=(const Transfers&) = delete;
    ~Transfers();

    // Holds the pipe's write end; its serial (the first is 1).
    std::uint32_t hold(std::string session, OwnedFd pipe);
    // The pipe held under the serial for `session`; it leaves the table. InvalidArgs "no paste
    // {serial}" when none is held, AccessDenied when another session's is.
    Result<OwnedFd, dbus::Error> take(std::uint32_t serial, const std::string& session);
    // The session is done with the serial: a pipe it never took is closed, so the pasting
    // client reads nothing. Another session's paste stays.
    void done(std::uint32_t serial, const std::string& session);
    // The session ended: every paste it was asked for is closed unwritten.
    void forget(const std::string& session);
    std::size_t held() const;

private:
    struct Pending {
        std::string session;
        OwnedFd pipe;
        std::chrono::steady_clock::time_point expires;
    };
    void expire();

    const std::chrono::milliseconds hold_for_;
    const std::size_t most_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::map<std::uint32_t, Pending> pending_;
    std::uint32_t last_serial_ = 0;
    bool stopping_ = false;
    std::optional<Thread> timer_;
};

}  // namespace velmora::compositor::portals
