#pragma once
// The Print portal: PreparePrint lists the CUPS printers, shows the shell's print dialog
// with them and saving as PDF, and keeps the choice under a token; Print sends a document to
// the chosen printer or file, asking first when no token names a choice. Every CUPS exchange,
// document read and file write runs on a short thread of its own (off_thread).
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "velmora/compositor/loop/reply.hpp"
#include "velmora/dbus/interface.hpp"
#include "velmora/host/printing/cups.hpp"
#include "velmora/host/printing/print_settings.hpp"
#include "velmora/log.hpp"
#include "velmora/owned_fd.hpp"
#include "velmora/thread.hpp"

namespace velmora::compositor::portals {

class PortalBus;
class Queue;

namespace print {

namespace chosen {
struct Printer {
    std::string printer;  // a CUPS queue the dialog offered
    protocol::PrintOptions options;
    bool operator==(const Printer&) const = default;
};
struct SaveToPdf {
    std::string path;  // absolute
    protocol::PrintOptions options;
    bool operator==(const SaveToPdf&) const = default;
};
}  // namespace chosen

// What one answered print dialog chose.
using Chosen = std::variant<chosen::Printer, chosen::SaveToPdf>;

// The portal response of a dialog that chose nothing: 1 cancelled, 2 refused or failed.
struct Unchosen {
    std::uint32_t response = 2;
    bool operator==(const Unchosen&) const = default;
};

// What the application asked with.
struct Asked {
    std::string app_id;
    std::string parent_window;
    std::string title;
    dbus::VariantMap options;
};

// The choices answered with a token and not yet printed.
struct Prepared {
    std::unordered_map<std::uint32_t, Chosen> chosen;
    std::uint32_t last_token = 0;
};

// The string entries of a dictionary; entries of any other type are passed over.
host::print_settings::Texts strings(const dbus::VariantMap& dictionary);

// The dictionary with each pair written over it, in order, as one a{sv} value.
dbus::Variant dictionary(dbus::VariantMap base, const std::vector<std::pair<std::string, dbus::Variant>>& pairs);

// Runs a blocking job on a thread of its own and waits for its value; none when no thread
// could be had or the job ended without one.
template <class F>
auto off_thread(F job) -> std::optional<decltype(job())> {
    using T = decltype(job());
    auto [replier, reply] = reply_slot<T>();
    auto started = Thread::spawn_detached("printing", [replier = std::move(replier), job = std::move(job)]() mutable {
        std::move(replier).send(job());
    });
    if (!started) {
        log::warn("velmora_compositor::portals::print", "no thread for printing",
                  {log::Field::plain("why", started.error().text())});
        return std::nullopt;
    }
    return reply.wait();
}

// Reads the document and sends it to the choice's printer or file. Blocks; the failure is a
// message for the log.
Result<Unit, std::string> job(const host::cups::Cups& cups, const Chosen& chosen, std::string_view title,
                              OwnedFd document);

}  // namespace print

class Print {
public:
    Print(host::cups::Cups cups, std::string home, std::shared_ptr<Queue> queue)
        : cups_(std::move(cups)), home_(std::move(home)), queue_(std::move(queue)) {}

    // Lists the printers, shows the dialog at `handle` and waits for its answer. Blocks.
    std::variant<print::Chosen, print::Unchosen> choose(PortalBus& bus, const std::string& handle, print::Asked asked,
                                                        const host::print_settings::Preset& preset) const;

    // Keeps a choice under the next token, which it returns.
    std::uint32_t keep(print::Chosen chosen);
    // The choice under the token, which it leaves; each token serves one job.
    std::optional<print::Chosen> take(std::uint32_t token);

    const host::cups::Cups& cups() const { return cups_; }

private:
    host::cups::Cups cups_;
    std::string home_;
    std::shared_ptr<Queue> queue_;
    std::mutex lock_;
    print::Prepared prepared_;
};

dbus::Interface print_interface(std::shared_ptr<Print> print, std::weak_ptr<PortalBus> bus);

}  // namespace velmora::compositor::portals
