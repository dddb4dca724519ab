#pragma once
// A PipeWire daemon and its session manager of the test's own: a 0700 runtime folder and a
// private session bus, both stopped by their pids at the end. This process's libpipewire is
// pointed at the folder too.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../velmora-dbus/tests/private_bus.hpp"
#include "support/spawn_program.hpp"
#include "support/temp_folder.hpp"

namespace velmora::compositor::testing {

inline bool on_path(const std::string& program) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/local/bin"})
        if (::access((std::string(folder) + "/" + program).c_str(), X_OK) == 0) return true;
    return false;
}

// A runtime folder where no daemon listens, made this process's own.
class RuntimeFolder {
public:
    RuntimeFolder() {
        ::chmod(folder_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", folder_.path().c_str(), 1);
        ::unsetenv("PIPEWIRE_REMOTE");
        ::unsetenv("PIPEWIRE_RUNTIME_DIR");
    }
    const TempFolder& folder() const { return folder_; }

private:
    TempFolder folder_;
};

class PipewireDaemon {
public:
    static bool installed() { return on_path("pipewire") && on_path("wireplumber"); }

    PipewireDaemon() {
        std::filesystem::create_directories(home_ / "state");
        pipewire_ = spawn_client({"pipewire"}, environment(), runtime_.folder().at("pipewire.log"));
        // The session manager links consumers to sources; it needs the daemon's socket.
        if (!wait_for(runtime_.folder() / "pipewire-0")) {
            ADD_FAILURE() << "pipewire did not listen";
            return;
        }
        wireplumber_ = spawn_client({"wireplumber"}, environment(), runtime_.folder().at("wireplumber.log"));
        // Streams that appear while the session manager still starts may wait long for their links.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (dbus::testing::run_program({"pw-dump"}).out.find("\"application.name\": \"WirePlumber\"") == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "wireplumber did not start";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    PipewireDaemon(const PipewireDaemon&) = delete;
    PipewireDaemon& operator=(const PipewireDaemon&) = delete;
    ~PipewireDaemon() { stop(); }

    // Ends both, as a crashed daemon would go.
    void stop() {
        stop(wireplumber_);
        stop(pipewire_);
    }

    // What a peer program needs to reach the daemon.
    std::vector<std::string> environment() const {
        return {"XDG_RUNTIME_DIR=" + runtime_.folder().path().string(), "DBUS_SESSION_BUS_ADDRESS=" + bus_.address(),
                "HOME=" + home_.string(), "XDG_STATE_HOME=" + (home_ / "state").string(),
                "XDG_CONFIG_HOME=" + (home_ / "config").string()};
    }

private:
    static bool wait_for(const std::filesystem::path& path) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(path)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    static void stop(pid_t& pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        pid = -1;
    }

    RuntimeFolder runtime_;
    dbus::testing::PrivateBus bus_;
    TempFolder home_folder_;
    std::filesystem::path home_ = home_folder_.path();
    pid_t pipewire_ = -1;
    pid_t wireplumber_ = -1;
};

}  // namespace velmora::compositor::testing
