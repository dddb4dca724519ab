#pragma once
// The tests' compositor side: a library opened by path as the compositor opens it, a
// connection whose callbacks record what they are told, and a pump like the compositor's.
#include <dlfcn.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "velmora_engine.h"

namespace velmora::stand_in {

class LoadedLibrary {
public:
    explicit LoadedLibrary(const std::filesystem::path& path)
        : handle_(::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL)) {}
    ~LoadedLibrary() {
        if (handle_ != nullptr) ::dlclose(handle_);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    void* raw(const char* name) const { return ::dlsym(handle_, name); }
    template <class F>
    F* get(const char* name) const {
        return reinterpret_cast<F*>(raw(name));
    }

private:
    void* handle_;
};

// Looks an entry point up with the type the header gives it.
#define VELMORA_ENTRY(library, name) (library).get<decltype(name)>(#name)

// One callback as it came: its name, its numbers and its texts, in argument order.
struct Call {
    std::string name;
    std::vector<std::uint64_t> numbers;
    std::vector<std::string> texts;
};

struct Recorder {
    bool dispatching = false;
    int outside_dispatch = 0;  // callbacks that came while nobody dispatched
    std::vector<Call> calls;

    std::vector<Call> named(const std::string& name) const;
};

class EngineClient {
public:
    EngineClient(const LoadedLibrary& library, const std::string& socket);
    ~EngineClient();
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    VelmoraEngineHandle* handle() const { return handle_; }
    Recorder& recorder() { return recorder_; }
    const LoadedLibrary& library() const { return library_; }

    // Whether the event descriptor is readable within the time (0: right now).
    bool readable(int timeout_ms) const;
    void dispatch();
    // Dispatches each time the descriptor turns readable, until `done` holds or 30 s pass.
    bool pump_until(const std::function<bool()>& done);
    // A call the broker answers: all it sent before the answer is queued, none dispatched.
    bool round_trip();
    // Pumps until a callback of this name has come `count` times in all.
    bool pump_until_called(const std::string& name, std::size_t count = 1);

private:
    const LoadedLibrary& library_;
    Recorder recorder_;
    VelmoraEngineHandle* handle_;
};

std::uint64_t monotonic_ns();

}  // namespace velmora::stand_in
