#include "page.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "fd.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"

namespace velmora_engine {
namespace {

namespace json = velmora::json;

constexpr auto tick = std::chrono::milliseconds(50);

Fd joined_page(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return Fd();
    std::memcpy(address.sun_path, path.data(), path.size());
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fd();
    return socket;
}

std::string contents(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

// The splash page's part: once progress.json says "built", mark the ending as played.
void play_the_ending(EngineState& state, std::string& ended_already) {
    const ShownShell shell = state.shell();
    auto progress = json::parse(contents(shell.root + "/progress.json"));
    if (!progress || progress->kind() != json::Value::Kind::Object) return;
    const json::Value* state_name = progress->find("state");
    const json::Value* ended = progress->find("ended");
    if (!state_name || !ended || state_name->kind() != json::Value::Kind::String ||
        ended->kind() != json::Value::Kind::String || state_name->as_string() != "built")
        return;
    if (ended_already == ended->as_string()) return;
    ended_already = ended->as_string();
    Fd mark(::open(ended_already.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    state.record("splash_ended", {{"ended", ended_already}});
}

// The process listening on the other end, so that tests can tell which compositor the page
// joined; 0 when the kernel cannot say.
std::uint64_t listener_of(int socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 ? std::uint64_t(peer.pid) : 0;
}

// The socket file's identity, to notice a new compositor in place of the one joined.
ino_t identity(const std::string& path) {
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Records the theme the page is told.
void heard(EngineState& state, const std::string& line) {
    auto message = json::parse(line);
    const json::Value* type = message ? message->find("type") : nullptr;
    const json::Value* theme = message ? message->find("theme") : nullptr;
    if (!type || !theme || type->kind() != json::Value::Kind::String || type->as_string() != "theme" ||
        theme->kind() != json::Value::Kind::String)
        return;
    state.record("page_theme", {{"theme", theme->as_string()}});
}

}  // namespace

void run_the_page(EngineState& state, const PageSettings& settings, const std::atomic<bool>& going) {
    std::string ended_already;
    Fd page;
    ino_t joined = 0;
    std::string pending;
    const auto may_join = std::chrono::steady_clock::now() + settings.join_after;
    while (!going.load()) {
        if (settings.splash_ends) play_the_ending(state, ended_already);
        if (page && identity(settings.chrome_socket) != joined) {
            page.reset();
            state.record("page_left", {});
        }
        if (!page) {
            if (std::chrono::steady_clock::now() >= may_join) {
                joined = identity(settings.chrome_socket);
                page = joined_page(settings.chrome_socket);
            }
            if (!page) {
                std::this_thread::sleep_for(tick);
                continue;
            }
            const std::string hello = R"({"type":"hello","protocol_version":1})" "\n";
            ::send(page.get(), hello.data(), hello.size(), MSG_NOSIGNAL);
            state.window_opened();
            state.record("hello", {{"chrome_socket", settings.chrome_socket},
                                   {"compositor", number(listener_of(page.get()))}});
        }
        pollfd ready{page.get(), POLLIN, 0};
        if (::poll(&ready, 1, int(tick.count())) <= 0) continue;
        char buffer[65536];
        const ssize_t n = ::recv(page.get(), buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            // The compositor went; the page joins the next one.
            page.reset();
            state.record("page_left", {});
            continue;
        }
        // What the compositor tells the shell is read and let go, but for the theme, which
        // tests follow into the page.
        pending.append(buffer, std::size_t(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            heard(state, pending.substr(0, end));
            pending.erase(0, end + 1);
        }
    }
}

}  // namespace velmora_engine
