#pragma once
// Telling the systemd user manager about a desktop on a VT: its name before the first part
// starts, its environment and session target after each compositor start, and at the end the
// shutdown target and the environment taken back. Every failure is a warning.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "velmora/dbus/connection.hpp"
#include "velmora/result.hpp"

namespace velmora::launch {

Result<Unit, dbus::Error> name(dbus::Connection& bus);
Result<Unit, dbus::Error> begin(dbus::Connection& bus, const std::string& wayland_display,
                                const std::string& control_socket);
Result<Unit, dbus::Error> end(dbus::Connection& bus);

class SaidSession {
public:
    // Asks and tells the bus only on drm.
    explicit SaidSession(const std::string& platform);
    SaidSession(const SaidSession&) = delete;
    SaidSession& operator=(const SaidSession&) = delete;
    // Ends the session when a connection is held.
    ~SaidSession();

    bool is_the_session() const { return is_the_session_; }
    bool user_manager() const { return user_manager_; }
    // After a compositor start: reads its session document and begins the session.
    void tell(const std::string& session_document, const std::string& control_socket);

private:
    std::mutex lock_;
    std::unique_ptr<dbus::Connection> connection_;
    bool is_the_session_ = false;
    bool user_manager_ = false;
};

}  // namespace velmora::launch
