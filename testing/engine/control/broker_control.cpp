#include "velmora_engine_broker_control.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fd.hpp"
#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/testing/child_process.hpp"
#include "velmora/testing/eventually.hpp"
#include "wire.hpp"


namespace velmora::stand_in {

using velmora_engine::Fd;

namespace {

std::string_view build_dir_of(EngineLibrary build) {
    switch (build) {
        case EngineLibrary::Full: return "";
        case EngineLibrary::NoReportsFrames: return "no-reports-frames";
        case EngineLibrary::NoImportAsync: return "no-import-async";
        case EngineLibrary::NoImportShm: return "no-import-shm";
        case EngineLibrary::NoSpike: return "no-spike";
        case EngineLibrary::SubmitOnly: return "submit-only";
        case EngineLibrary::NoClipboardItems: return "no-clipboard-items";
    }
    return "";
}

std::string error_text(std::string_view what) {
    return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::filesystem::path engine_library_dir(EngineLibrary build) {
    std::filesystem::path dir(VELMORA_ENGINE_BUILD_DIR);
    std::string_view sub = build_dir_of(build);
    return sub.empty() ? dir : dir / sub;
}

std::filesystem::path engine_library(EngineLibrary build) {
    return engine_library_dir(build) / "libvelmora_engine.so";
}

std::filesystem::path engine_broker_program() { return VELMORA_ENGINE_BROKER; }

struct EngineBroker::State {
    std::filesystem::path dir;  // ours, removed at the end
    std::filesystem::path socket;
    std::filesystem::path log;
    pid_t pid = -1;
    Fd control;
    std::uint64_t commands = 0;
    std::uint64_t offset = 0;
    std::string partial;
    std::vector<json::Value> records;

    ~State() {
        control.reset();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Takes up whatever the broker logged since the last look. The broker writes each
    // record whole, but a read may still end inside one: that part waits in `partial`.
    void read_log() {
        Fd file(::open(log.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file) return;
        char buffer[65536];
        for (ssize_t n; (n = ::pread(file.get(), buffer, sizeof buffer, off_t(offset))) > 0;) {
            partial.append(buffer, std::size_t(n));
            offset += std::uint64_t(n);
        }
        std::size_t start = 0;
        for (std::size_t end; (end = partial.find('\n', start)) != std::string::npos;
             start = end + 1) {
            auto value = json::parse(std::string_view(partial).substr(start, end - start));
            if (value) records.push_back(std::move(*value));
        }
        partial.erase(0, start);
    }

    bool running() {
        if (pid <= 0) return false;
        int status;
        pid_t ended = ::waitpid(pid, &status, WNOHANG);
        if (ended == pid) {
            pid = -1;
            return false;
        }
        return true;
    }
};

EngineBroker::EngineBroker(std::unique_ptr<State> state) : state_(std::move(state)) {}
EngineBroker::EngineBroker(EngineBroker&&) noexcept = default;
EngineBroker& EngineBroker::operator=(EngineBroker&&) noexcept = default;
EngineBroker::~EngineBroker() = default;

Result<EngineBroker, std::string> EngineBroker::start(std::filesystem::path socket) {
    auto state = std::make_unique<State>();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velmora-engine-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) return fail(error_text("no temporary directory"));
    state->dir = pattern;
    state->socket = socket.empty() ? state->dir / "broker" : std::move(socket);
    state->log = state->dir / "records.jsonl";

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return fail(error_text("no control channel"));
    }
    Fd ours(pair[0]), theirs(pair[1]);
    velmora::testing::ChildOptions options;
    options.files.dup2(theirs.get(), STDIN_FILENO);
    const pid_t pid = velmora::testing::spawn_child(
        {engine_broker_program(), "--socket", state->socket.string(), "--log", state->log.string()}, options);
    if (pid <= 0) return fail(error_text("the broker did not start"));
    state->pid = pid;
    state->control = std::move(ours);

    EngineBroker broker(std::move(state));
    bool listening = false;
    velmora::testing::eventually([&] {
        listening = !broker.records("listening").empty();
        return listening || !broker.state_->running();
    });
    if (listening) return broker;
    if (!broker.state_->running()) return fail(std::string("the broker ended before it listened"));
    return fail(std::string("the broker did not listen in time"));
}

const std::filesystem::path& EngineBroker::socket() const { return state_->socket; }

Result<Unit, std::string> EngineBroker::command(std::string_view line) {
    if (line.find('\n') != std::string_view::npos) return fail(std::string("a command is one line"));
    std::string framed = std::string(line) + "\n";
    std::size_t sent = 0;
    while (sent < framed.size()) {
        ssize_t n = ::send(state_->control.get(), framed.data() + sent, framed.size() - sent,
                           MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(error_text("the broker is gone"));
        sent += std::size_t(n);
    }
    std::uint64_t n = ++state_->commands;
    auto ack = wait_for("ack", [n](const json::Value& r) { return number_in(r, "n") == n; });
    if (!ack) return fail(std::string("the broker did not take the command"));
    const json::Value* ok = ack->find("ok");
    if (ok != nullptr && ok->kind() == json::Value::Kind::Bool && ok->as_bool()) return Unit{};
    return fail(text_in(*ack, "error").value_or("refused"));
}

Result<Unit, std::string> EngineBroker::configure(std::uint32_t surface, std::int32_t width,
                                                  std::int32_t height) {
    return command("configure " + std::to_string(surface) + " " + std::to_string(width) + " " +
                   std::to_string(height));
}

Result<Unit, std::string> EngineBroker::configure_at(std::uint32_t surface, std::int32_t width,
                                                     std::int32_t height, double scale) {
    return command("configure " + std::to_string(surface) + " " + std::to_string(width) + " " +
                   std::to_string(height) + " " + velmora_engine::wire::real(scale));
}

Result<Unit, std::string> EngineBroker::configure_box(std::uint32_t surface, std::int32_t width,
                                                      std::int32_t height, double scale,
                                                      std::uint64_t box) {
    return command("configure " + std::to_string(surface) + " " + std::to_string(width) + " " +
                   std::to_string(height) + " " + velmora_engine::wire::real(scale) + " " +
                   std::to_string(box));
}

Result<Unit, std::string> EngineBroker::send_displays(std::span<const BrokerDisplay> displays,
                                                      bool connected) {
    std::string line = connected ? "connected_displays " : "displays ";
    line += std::to_string(displays.size());
    for (const BrokerDisplay& d : displays) {
        line += " " + std::to_string(d.id) + " " + broker_hex(d.name);
        for (std::int32_t value : {d.x, d.y, d.width, d.height, d.physical_width_mm,
                                   d.physical_height_mm, d.refresh_mhz}) {
            line += " " + std::to_string(value);
        }
        if (connected) line += " " + broker_hex(d.connector);
    }
    return command(line);
}

Result<Unit, std::string> EngineBroker::copy(std::uint32_t clipboard, std::string_view text) {
    return command("copy " + std::to_string(clipboard) + " " + broker_hex(text));
}

Result<Unit, std::string> EngineBroker::copy_items(std::uint32_t clipboard,
                                                   std::span<const BrokerClipboardItem> items) {
    std::string line = "copy_items " + std::to_string(clipboard) + " " + std::to_string(items.size());
    for (const auto& item : items) line += " " + broker_hex(item.mime) + " " + broker_hex(item.bytes);
    return command(line);
}

Result<Unit, std::string> EngineBroker::capture_frame(std::uint32_t capture, std::uint32_t width,
                                                      std::uint32_t height, std::uint32_t argb) {
    return command("capture_frame " + std::to_string(capture) + " " + std::to_string(width) + " " +
                   std::to_string(height) + " " + std::to_string(argb));
}

Result<Unit, std::string> EngineBroker::end_capture(std::uint32_t capture) {
    return command("end_capture " + std::to_string(capture));
}

Result<Unit, std::string> EngineBroker::go_away() {
    auto done = command("go_away");
    if (!done) return done;
    if (!velmora::testing::eventually([&] { return !state_->running(); })) {
        return fail(std::string("the broker did not end in time"));
    }
    return Unit{};
}

std::vector<json::Value> EngineBroker::records() {
    state_->read_log();
    return state_->records;
}

std::vector<json::Value> EngineBroker::records(std::string_view event) {
    std::vector<json::Value> found;
    for (json::Value& record : records()) {
        if (text_in(record, "event") == event) found.push_back(std::move(record));
    }
    return found;
}

std::optional<json::Value> EngineBroker::wait_for(
    std::string_view event, const std::function<bool(const json::Value&)>& matches,
    std::chrono::milliseconds timeout) {
    std::optional<json::Value> found;
    velmora::testing::eventually(
        [&] {
            for (json::Value& record : records(event)) {
                if (!matches || matches(record)) {
                    found = std::move(record);
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

std::optional<std::uint64_t> number_in(const json::Value& record, std::string_view key) {
    const json::Value* value = record.find(key);
    if (value == nullptr || value->kind() != json::Value::Kind::Unsigned) return std::nullopt;
    return value->as_unsigned();
}

std::optional<std::string> text_in(const json::Value& record, std::string_view key) {
    const json::Value* value = record.find(key);
    if (value == nullptr || value->kind() != json::Value::Kind::String) return std::nullopt;
    return value->as_string();
}

std::string broker_hex(std::string_view bytes) { return velmora_engine::wire::hex(bytes); }

std::optional<std::string> broker_unhex(std::string_view text) {
    return velmora_engine::wire::unhex(text);
}

std::string broker_checksum(std::span<const std::uint8_t> rows, std::uint32_t width,
                            std::uint32_t height, std::uint32_t stride) {
    return velmora_engine::wire::checksum_text(
        velmora_engine::wire::pixel_checksum(rows, width, height, stride));
}

}  // namespace velmora::stand_in
