#pragma once
// Who waits on the portal. Each method that waits is admitted for as long as it runs, at most
// caller_calls_limit at once per caller and waiting_calls_limit at once in all: a caller can
// hold no more worker threads and put up no more dialogs than that, and the worker threads of
// the portal stay within waiting_calls_limit. A caller calling directly is its process (a
// process with many connections has one share), or its connection when the bus cannot say;
// behind the portal front end it is the application whose unique name the front end writes
// into the request handle. A caller refused again and again is logged once when the refusals
// begin and once, with their count, when it has room again.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmora/log_burst.hpp"

namespace velmora::compositor::portals {

inline constexpr std::size_t caller_calls_limit = 4;
inline constexpr std::size_t waiting_calls_limit = 32;

// The portal front end's well-known name.
inline constexpr const char* front_end_name = "org.freedesktop.portal.Desktop";

class Callers {
public:
    // A waiting call's place; dropping it lets the next call of its caller in.
    class Ticket {
    public:
        Ticket(Callers& callers, std::uint64_t id) : callers_(&callers), id_(id) {}
        Ticket(Ticket&& other) noexcept : callers_(other.callers_), id_(other.id_) { other.callers_ = nullptr; }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket();

    private:
        Callers* callers_;  // the process's one Callers, never destroyed
        std::uint64_t id_;
    };

    // A place for the call from `sender` (of process `pid`, when known) whose request handle is
    // `handle`; none when its caller or the portal as a whole already waits on as many calls as
    // it may.
    std::optional<Ticket> admit(const std::string& sender, const std::string& handle,
                                std::optional<std::uint32_t> pid = std::nullopt);
    // Who the caller of a call from `sender` (of process `pid`, when known) with request handle
    // `handle` is, as admit counts it: behind the front end the application, else the process,
    // or the connection when its process is not known.
    std::string caller_of(const std::string& sender, const std::string& handle,
                          std::optional<std::uint32_t> pid = std::nullopt) const;
    // Whether calls from `sender` are counted by their process: all but the front end's.
    bool counted_by_process(const std::string& sender) const;
    // The unique name that owns the front end's name now ("" when none).
    void front_end(std::string unique_name);
    // `sender` left the bus: the handles of its waiting calls, which count as abandoned from now.
    std::vector<std::string> left(const std::string& sender);
    // Whether the call of `sender` waiting at `handle` lost its caller.
    bool abandoned(const std::string& sender, const std::string& handle) const;
    bool none_waiting() const;

private:
    struct Waiting {
        std::string caller;
        std::string sender;
        std::string handle;
        bool abandoned = false;
    };
    void release(std::uint64_t id);
    // caller_of with the lock held.
    std::string held_caller_of(const std::string& sender, const std::string& handle,
                               std::optional<std::uint32_t> pid) const;
    // With the lock held: the caller's refusals are over; their count is logged when there was
    // more than the first.
    void room_again(const std::string& caller);

    mutable std::mutex lock_;
    std::string front_end_;
    std::map<std::uint64_t, Waiting> waiting_;
    // The refusals of each caller since it last had room.
    std::map<std::string, log::Burst> refused_;
    std::uint64_t next_ = 0;
};

// The process's callers: workers may outlive main, so it is never destroyed.
Callers& callers();

}  // namespace velmora::compositor::portals
