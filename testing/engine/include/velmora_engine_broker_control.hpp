#pragma once
// Tests' side of the stand-in engine: where the builds of the stand-in library lie, and the
// stand-in broker run as a child process that tests steer and whose records they read.
//
//   auto broker = EngineBroker::start();              // listens at broker->socket()
//   ... the code under test joins it through libvelmora_engine.so ...
//   broker->command("reports none");
//   auto submitted = broker->wait_for("submitted");   // {"event":"submitted","frame":1,...}
//
// The commands and records are described in testing/engine/broker/broker.hpp.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/json/value.hpp"
#include "velmora/result.hpp"

namespace velmora::stand_in {

// The builds of the stand-in library; all are named libvelmora_engine.so, each in its own
// directory.
enum class EngineLibrary {
    Full,
    NoReportsFrames,  // without velmora_engine_reports_frames
    NoImportAsync,    // without velmora_surface_import_async
    NoImportShm,      // without velmora_surface_import_shm
    NoSpike,          // without the three spike entry points
    SubmitOnly,       // velmora_surface_submit without the richer submit calls
    NoClipboardItems, // without velmora_clipboard_set_items
};

// The directory to put on LD_LIBRARY_PATH for that build.
std::filesystem::path engine_library_dir(EngineLibrary build);
// The library file itself, for dlopen by path.
std::filesystem::path engine_library(EngineLibrary build);
std::filesystem::path engine_broker_program();

struct BrokerDisplay {
    std::uint64_t id = 0;
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t physical_width_mm = 0;
    std::int32_t physical_height_mm = 0;
    std::int32_t refresh_mhz = 60000;
    std::string connector;  // sent only with connected displays
};

struct BrokerClipboardItem {
    std::string mime;
    std::string bytes;
};

class EngineBroker {
public:
    // Starts a broker at `socket`, or at a fresh path in a new temporary directory, and
    // waits until it listens. The error says why it did not start.
    static Result<EngineBroker, std::string> start(std::filesystem::path socket = {});

    EngineBroker(EngineBroker&&) noexcept;
    EngineBroker& operator=(EngineBroker&&) noexcept;
    // Kills the broker (when it still runs) and removes its temporary directory.
    ~EngineBroker();

    const std::filesystem::path& socket() const;

    // Sends one control line and waits until the broker has carried it out; the broker's
    // refusal, or why it could not be asked, otherwise.
    Result<Unit, std::string> command(std::string_view line);

    Result<Unit, std::string> configure(std::uint32_t surface, std::int32_t width,
                                        std::int32_t height);
    Result<Unit, std::string> configure_at(std::uint32_t surface, std::int32_t width,
                                           std::int32_t height, double scale);
    Result<Unit, std::string> configure_box(std::uint32_t surface, std::int32_t width,
                                            std::int32_t height, double scale, std::uint64_t box);
    // on_displays, or on_connected_displays when `connected`.
    Result<Unit, std::string> send_displays(std::span<const BrokerDisplay> displays,
                                            bool connected);
    Result<Unit, std::string> copy(std::uint32_t clipboard, std::string_view text);
    Result<Unit, std::string> copy_items(std::uint32_t clipboard,
                                         std::span<const BrokerClipboardItem> items);
    // A memory frame of one colour for a running capture.
    Result<Unit, std::string> capture_frame(std::uint32_t capture, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t argb);
    Result<Unit, std::string> end_capture(std::uint32_t capture);
    // Closes every library's connection, removes the socket and waits for the broker to end.
    Result<Unit, std::string> go_away();

    // Every record so far, oldest first.
    std::vector<json::Value> records();
    // The records of one event so far.
    std::vector<json::Value> records(std::string_view event);
    // The first record of the event that matches, waiting for it up to the time-out.
    std::optional<json::Value> wait_for(
        std::string_view event, const std::function<bool(const json::Value&)>& matches = {},
        std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    struct State;
    explicit EngineBroker(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// A record's field as a number, or none when it is absent or not an unsigned number.
std::optional<std::uint64_t> number_in(const json::Value& record, std::string_view key);
// A record's field as a text, or none.
std::optional<std::string> text_in(const json::Value& record, std::string_view key);

// The hex form texts and bytes take in commands and records ("-" when empty), and back.
std::string broker_hex(std::string_view bytes);
std::optional<std::string> broker_unhex(std::string_view text);

// The checksum the broker records for a memory frame with these rows.
std::string broker_checksum(std::span<const std::uint8_t> rows, std::uint32_t width,
                            std::uint32_t height, std::uint32_t stride);

}  // namespace velmora::stand_in
