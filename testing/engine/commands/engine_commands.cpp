#include "engine_commands.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "velmora/launch/command_socket.hpp"
#include "velmora/launch/line_socket.hpp"

namespace velmora::testing_engine {

namespace {

namespace c = launch::command;
using Reply = c::Reply;

std::string line_of(const Reply& reply) {
    std::string out = json::to_string(reply);
    out += '\n';
    return out;
}

Reply refused(std::string why) { return Reply::Refused{std::move(why)}; }

template <class T, class Key>
T* find_by(std::vector<T>& list, Key T::*key, const std::string& value) {
    auto it = std::find_if(list.begin(), list.end(), [&](const T& e) { return e.*key == value; });
    return it == list.end() ? nullptr : &*it;
}

struct Carry {
    EngineState& s;

    Reply operator()(const c::LoadShell& r) const {
        if (!s.has_shell_window) return refused(std::string(launch::command_socket::no_shell_window));
        s.shell = {r.root, r.module};
        return Reply::Loaded{};
    }
    Reply operator()(const c::RunApp& r) const {
        s.opened.push_back((r.root / r.module).native());
        return Reply::Opened{};
    }
    Reply operator()(const c::OpenUrl& r) const {
        s.opened.push_back(r.url);
        return Reply::Opened{};
    }
    Reply operator()(const c::SitePermissions&) const { return Reply::SitePermissions{s.permissions}; }
    Reply operator()(const c::SetSitePermission& r) const {
        auto& sites = s.permissions.sites;
        auto it = std::find_if(sites.begin(), sites.end(), [&](const auto& p) {
            return p.origin == r.origin && p.permission == r.permission;
        });
        if (it == sites.end()) sites.push_back({r.origin, r.permission, r.setting});
        else it->setting = r.setting;
        return Reply::Set{};
    }
    Reply operator()(const c::LoadUnpacked& r) const {
        std::string id = "unpacked-" + std::to_string(s.extensions.size() + 1);
        s.extensions.push_back({id, r.directory.filename().native(), "", "1.0", true, std::nullopt});
        return Reply::LoadedUnpacked{id};
    }
    Reply operator()(const c::UninstallExtension& r) const {
        auto& list = s.extensions;
        auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.id == r.id; });
        if (it == list.end()) return refused("no extension has the id " + r.id);
        list.erase(it);
        return Reply::Uninstalled{};
    }
    Reply operator()(const c::ConfigExtensions&) const { return Reply::ConfigExtensions{s.config_extensions}; }
    Reply operator()(const c::MediaDevices&) const { return Reply::MediaDevices{s.devices}; }
    Reply operator()(const c::SetMediaDevice& r) const {
        auto& list = r.kind == launch::media_devices::MediaKind::Camera ? s.devices.cameras : s.devices.microphones;
        if (!find_by(list, &launch::media_devices::MediaDevice::id, r.id)) return refused("no such device: " + r.id);
        s.chosen[r.kind] = r.id;
        return Reply::Set{};
    }
    Reply operator()(const c::Extensions&) const { return Reply::Extensions{s.extensions}; }
    Reply operator()(const c::SetExtensionEnabled& r) const {
        auto* e = find_by(s.extensions, &launch::extensions::InstalledExtension::id, r.id);
        if (!e) return refused("no extension has the id " + r.id);
        e->enabled = r.enabled;
        return Reply::Set{};
    }
    Reply operator()(const c::History& r) const {
        Reply::History found;
        for (const auto& item : s.history) {
            if (found.items.size() >= r.max_results) break;
            if (item.url.find(r.text) != std::string::npos || item.title.find(r.text) != std::string::npos)
                found.items.push_back(item);
        }
        return found;
    }
    Reply operator()(const c::Visits& r) const {
        auto it = s.visits.find(r.url);
        return Reply::Visits{it == s.visits.end() ? std::vector<double>{} : it->second};
    }
    Reply operator()(const c::DeleteHistory& r) const {
        for (auto& [url, times] : s.visits)
            std::erase_if(times, [&](double t) { return std::find(r.visits.begin(), r.visits.end(), t) != r.visits.end(); });
        return Reply::Deleted{};
    }
    Reply operator()(const c::ClearBrowsingData& r) const {
        if (std::find(r.types.begin(), r.types.end(), "history") != r.types.end()) {
            s.history.clear();
            s.visits.clear();
        }
        return Reply::Cleared{};
    }
    Reply operator()(const c::SiteData&) const { return Reply::SiteData{s.sites}; }
    Reply operator()(const c::ClearSiteData& r) const {
        std::erase_if(s.sites, [&](const auto& site) { return site.host == r.host; });
        return Reply::Cleared{};
    }
    Reply operator()(const c::DisableWhileTyping& r) const {
        if (r.enabled) s.disable_while_typing = *r.enabled;
        return Reply::DisableWhileTyping{s.disable_while_typing};
    }
};

bool wait_readable(int fd, int stop) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
    }
    return (fds[1].revents & POLLIN) == 0;
}

}  // namespace

std::string answer(std::string_view line, EngineState& state) {
    std::string_view text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    state.received.emplace_back(text);
    auto command = json::read<c::Command>(text);
    if (!command) return line_of(refused("not a command this engine knows: " + command.error().to_string()));
    return line_of(std::visit(Carry{state}, static_cast<const c::Command::variant&>(*command)));
}

CommandServer::CommandServer(std::filesystem::path path) : path_(std::move(path)) {
    listener_ = OwnedFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::unlink(path_.c_str());
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 64) != 0)
        throw std::runtime_error("the stand-in engine cannot listen at " + path_.native());
    stop_ = OwnedFd(::eventfd(0, EFD_CLOEXEC));
    acceptor_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard hold(lock_);
                if (!faults_.empty() && faults_.front().kind == Fault::Kind::NoAccept) {
                    faults_.pop_front();
                    break;
                }
            }
            if (!wait_readable(listener_.get(), stop_.get())) return;
            int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            Fault fault;
            {
                std::lock_guard hold(lock_);
                if (!faults_.empty()) {
                    fault = faults_.front();
                    faults_.pop_front();
                }
            }
            threads_.emplace_back([this, fd, fault] { serve(OwnedFd(fd), fault); });
        }
        pollfd stop{stop_.get(), POLLIN, 0};
        ::poll(&stop, 1, -1);
    });
}

CommandServer::~CommandServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
    acceptor_.join();
    for (auto& t : threads_) t.join();
    ::unlink(path_.c_str());
}

void CommandServer::script(Fault fault) {
    std::lock_guard hold(lock_);
    faults_.push_back(std::move(fault));
}

void CommandServer::serve(OwnedFd connection, Fault fault) {
    const int fd = connection.get();
    if (!wait_readable(fd, stop_.get())) return;
    auto line = launch::line_socket::read_line(fd);
    if (!line) return;
    std::string reply;
    {
        std::lock_guard hold(lock_);
        reply = answer(*line, state_);
    }
    switch (fault.kind) {
        case Fault::Kind::None:
        case Fault::Kind::NoAccept: (void)launch::line_socket::write_all(fd, reply); break;
        case Fault::Kind::Raw: (void)launch::line_socket::write_all(fd, fault.text); break;
        case Fault::Kind::Silent: {
            char byte;
            while (wait_readable(fd, stop_.get()) && ::recv(fd, &byte, 1, 0) > 0) {
            }
            break;
        }
        case Fault::Kind::Close: break;
        case Fault::Kind::Pieces: {
            std::string_view rest = fault.text.empty() ? std::string_view(reply) : std::string_view(fault.text);
            if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
            while (!rest.empty()) {
                std::size_t n = std::min(fault.piece, rest.size());
                if (!launch::line_socket::write_all(fd, rest.substr(0, n))) break;
                rest.remove_prefix(n);
                std::this_thread::sleep_for(fault.pause);
            }
            break;
        }
    }
}

}  // namespace velmora::testing_engine
