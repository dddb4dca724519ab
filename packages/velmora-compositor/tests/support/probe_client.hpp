#pragma once
// The probe client (tests/helpers/probe_client.cpp) running against a compositor in the
// background, its lines read from a file; killed when it goes out of scope.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/running_compositor.hpp"

namespace velmora::compositor::testing {

class ProbeClient {
public:
    ProbeClient(const TempFolder& folder, std::vector<std::string> environment, const std::string& app_id = {})
        : output_(folder.at("probe-" + std::to_string(++started_) + ".out")) {
        std::vector<std::string> argv{VELMORA_PROBE_CLIENT};
        if (!app_id.empty()) argv.push_back(app_id);
        pid_ = spawn_client(std::move(argv), std::move(environment), output_);
    }
    ProbeClient(const ProbeClient&) = delete;
    ProbeClient& operator=(const ProbeClient&) = delete;
    ~ProbeClient() {
        if (pid_ > 0) end_process(pid_);
    }

    bool started() const { return pid_ > 0; }
    std::string output() const { return contents(output_); }
    // Every line the client printed so far.
    std::vector<std::string> lines() const {
        std::vector<std::string> all;
        const std::string text = output();
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            all.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return all;
    }
    // Waits until the client printed the line `count` times.
    bool shows(const std::string& line, std::size_t count = 1) const {
        return eventually([&] {
            std::size_t seen = 0;
            for (const std::string& printed : lines()) seen += printed == line ? 1 : 0;
            return seen >= count;
        });
    }

private:
    static inline int started_ = 0;
    std::string output_;
    pid_t pid_ = -1;
};

}  // namespace velmora::compositor::testing
