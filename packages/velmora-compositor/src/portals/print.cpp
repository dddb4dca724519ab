// The Print portal: the print dialog, its table of choices and the print jobs.
#include "velmora/compositor/portals/print.hpp"

#include <fcntl.h>

#include <algorithm>
#include <type_traits>
#include <utility>

#include "velmora/compositor/portals/bus.hpp"
#include "velmora/compositor/portals/dialog.hpp"
#include "velmora/compositor/portals/queue.hpp"
#include "velmora/host/printing/document.hpp"
#include "velmora/host/printing/save_to_pdf.hpp"
#include "velmora/invariant.hpp"

namespace velmora::compositor::portals {

namespace {

// The log target for this file's warnings and debug lines.
constexpr const char* print_target = "velmora_compositor::portals::print";
constexpr const char* print_interface_name = "org.freedesktop.impl.portal.Print";

constexpr const char* print_introspection =
    " <interface name=\"org.freedesktop.impl.portal.Print\">\n"
    "  <!--\n"
    "   Show the print dialog; answer the chosen GTK settings and page setup,\n"
    "   and a token under which Print finds the choice.\n"
    "  -->\n"
    "  <method name=\"PreparePrint\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"title\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"settings\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"page_setup\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    "  <!--\n"
    "   Print the document `fd` as the token's choice says, or as the dialog\n"
    "   shown now says when there is no such token.\n"
    "  -->\n"
    "  <method name=\"Print\">\n"
    "   <arg type=\"o\" name=\"handle\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"app_id\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"parent_window\" direction=\"in\"/>\n"
    "   <arg type=\"s\" name=\"title\" direction=\"in\"/>\n"
    "   <arg type=\"h\" name=\"fd\" direction=\"in\"/>\n"
    "   <arg type=\"a{sv}\" name=\"options\" direction=\"in\"/>\n"
    "   <arg type=\"u\" direction=\"out\"/>\n"
    "   <arg type=\"a{sv}\" direction=\"out\"/>\n"
    "  </method>\n"
    " </interface>\n";

using Pairs = std::vector<std::pair<std::string, dbus::Variant>>;

// Each text value is wrapped as a string variant, in the given order.
Pairs as_variants(const host::print_settings::Pairs& pairs) {
    Pairs variants;
    for (const auto& [key, value] : pairs) variants.emplace_back(key, dbus::Variant(value));
    return variants;
}

// Page-setup values are of several types, and each is wrapped as a variant of its own type.
Pairs page_setup_pairs(const protocol::PrintOptions& options) {
    Pairs variants;
    for (const auto& pair : host::print_settings::page_setup(options)) {
        variants.emplace_back(pair.key, std::visit([](const auto& value) { return dbus::Variant(value); }, pair.value));
    }
    return variants;
}

// Both kinds of choice carry options, so either can be read without knowing which was made.
const protocol::PrintOptions& options_of(const print::Chosen& chosen) {
    return std::visit([](const auto& choice) -> const protocol::PrintOptions& { return choice.options; }, chosen);
}

// Runs on a worker thread because choose blocks until the dialog is answered. Only string-valued
// entries of the application's settings and page setup seed the dialog's preset.
void prepare_print(Print& print, PortalBus& bus, dbus::Invocation invocation) {
    auto [handle, app_id, parent_window, title, settings, page_setup, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, dbus::VariantMap, dbus::VariantMap,
                         dbus::VariantMap>();
    const auto preset = host::print_settings::Preset::read(print::strings(settings), print::strings(page_setup));
    auto outcome = print.choose(bus, handle.value,
                                {std::move(app_id), std::move(parent_window), std::move(title), std::move(options)},
                                preset);
    if (const auto* unchosen = std::get_if<print::Unchosen>(&outcome)) {
        return invocation.reply(response(unchosen->response));
    }
    auto& chosen = std::get<print::Chosen>(outcome);
    // The settings the choice implies: CUPS settings for a printer, or the PDF writer's settings
    // naming the chosen path.
    const Pairs chosen_settings = std::visit(
        [](const auto& choice) {
            if constexpr (std::is_same_v<std::decay_t<decltype(choice)>, print::chosen::Printer>) {
                return as_variants(host::print_settings::settings(choice.printer, choice.options));
            } else {
                return as_variants(host::save_to_pdf::settings(choice.path, choice.options));
            }
        },
        chosen);
    // The application's dictionaries are returned with the choice's pairs written over them, so a
    // key present in both takes the chosen value.
    dbus::VariantMap results{
        {"settings", print::dictionary(std::move(settings), chosen_settings)},
        {"page-setup", print::dictionary(std::move(page_setup), page_setup_pairs(options_of(chosen)))},
    };
    // The token lets Print find this choice again instead of asking a second time.
    results.emplace("token", dbus::Variant(print.keep(std::move(chosen))));
    invocation.reply(response(portals::chosen, results));
}

// A token that is missing, not a uint32 or not kept shows the dialog again with an empty preset.
// take removes the token, so one prepared choice serves one Print only.
void print_method(Print& print, PortalBus& bus, dbus::Invocation invocation) {
    auto [handle, app_id, parent_window, title, fd, options] =
        *invocation.take<dbus::ObjectPath, std::string, std::string, std::string, dbus::UnixFd, dbus::VariantMap>();
    std::optional<print::Chosen> chosen;
    if (const auto found = options.find("token"); found != options.end()) {
        if (const auto token = found->second.as<std::uint32_t>()) chosen = print.take(*token);
    }
    if (!chosen) {
        // The title is copied here, not moved, because the job also needs it.
        auto outcome = print.choose(bus, handle.value, {std::move(app_id), std::move(parent_window), title, std::move(options)},
                                    host::print_settings::Preset{});
        if (const auto* unchosen = std::get_if<print::Unchosen>(&outcome)) {
            return invocation.reply(response(unchosen->response));
        }
        chosen = std::move(std::get<print::Chosen>(outcome));
    }
    // The job owns its own copy: the call's descriptor closes with the call.
    OwnedFd document(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    // Starts as success; the dup or the job sets any failure.
    Result<Unit, std::string> sent = Unit{};
    // A failed duplication sends no job and ends in the refused reply below.
    if (!document.valid()) {
        sent = fail(SysError::last().text());
    } else {
        // The job runs on another thread with its own CUPS handle, choice, title and descriptor.
        // An empty outcome means that thread gave no result.
        auto outcome = print::off_thread([cups = print.cups(), chosen = std::move(*chosen), title = std::move(title),
                                          document = std::move(document)]() mutable {
            return print::job(cups, chosen, title, std::move(document));
        });
        sent = outcome ? std::move(*outcome) : fail(std::string("the print job ended without an outcome"));
    }
    // Any failure is logged with its reason, but the application only gets the refused response.
    if (!sent) {
        log::warn(print_target, "a print job did not reach CUPS or its file", {log::Field::plain("why", sent.error())});
        return invocation.reply(response(refused));
    }
    invocation.reply(response(portals::chosen));
}

// The method runs on a worker of its own, with the bus while the portal is on it.
std::function<void(dbus::Invocation)> on_a_worker(const std::shared_ptr<Print>& print,
                                                  const std::weak_ptr<PortalBus>& weak_bus,
                                                  void (*method)(Print&, PortalBus&, dbus::Invocation)) {
    // Only a weak reference to the bus is held, locked afresh for each call; once the bus is gone
    // every call gets the disconnected error.
    return [print, weak_bus, method](dbus::Invocation invocation) {
        answer_from_a_worker(std::move(invocation), [print, weak_bus, method](dbus::Invocation call) {
            const auto bus = weak_bus.lock();
            if (!bus) return call.reply_error(dbus::Error::disconnected());
            method(*print, *bus, std::move(call));
        });
    };
}

}  // namespace

namespace print {

// Values that are not strings are dropped.
host::print_settings::Texts strings(const dbus::VariantMap& dictionary) {
    host::print_settings::Texts texts;
    for (const auto& [key, value] : dictionary) {
        if (auto text = value.as<std::string>()) texts.emplace(key, std::move(*text));
    }
    return texts;
}

// Takes the base by value so the caller's dictionary is untouched; pairs replace base entries with
// the same key.
dbus::Variant dictionary(dbus::VariantMap base, const std::vector<std::pair<std::string, dbus::Variant>>& pairs) {
    for (const auto& [key, value] : pairs) base.insert_or_assign(key, value);
    return dbus::Variant::of(base);
}

}  // namespace print

// A failed or empty listing is only logged. The dialog still opens, with no printers and the
// save-to-PDF choice.
std::variant<print::Chosen, print::Unchosen> Print::choose(PortalBus& bus, const std::string& handle,
                                                           print::Asked asked,
                                                           const host::print_settings::Preset& preset) const {
    host::cups::Offered offered;
    auto listed = print::off_thread([cups = cups_] { return cups.printers(); });
    if (listed && *listed) {
        offered = std::move(*listed).value();
    } else {
        const std::string why = listed ? listed->error().text() : "the printer listing ended without an answer";
        log::debug(print_target, "CUPS offers no printers", {log::Field::plain("why", why)});
    }

    protocol::PrintDialog dialog;
    dialog.title = std::move(asked.title);
    if (const auto label = asked.options.find("accept_label"); label != asked.options.end()) {
        dialog.accept_label = label->second.as<std::string>();
    }
    // The preset sets each printer's initial values, and the PDF printer's below.
    for (protocol::Printer& printer : offered.printers) printer.initial = preset.applied(printer);
    dialog.printers = std::move(offered.printers);
    // The preset's printer is preselected only if CUPS lists a printer of that name; otherwise
    // CUPS's default is.
    const bool offered_by_name =
        preset.printer && std::any_of(dialog.printers.begin(), dialog.printers.end(),
                                      [&](const protocol::Printer& printer) { return printer.name == *preset.printer; });
    dialog.printer = offered_by_name ? preset.printer : std::move(offered.default_printer);
    dialog.home = home_;
    dialog.pdf = host::save_to_pdf::printer();
    dialog.pdf.initial = preset.applied(dialog.pdf);

    const protocol::PortalAnswer answer = ask(bus, queue_, handle, std::move(asked.app_id), asked.parent_window,
                                              protocol::PortalKind::Print{std::move(dialog)});
    // Print and SaveToPdf answers become choices; any other answer becomes Unchosen with the
    // response unanswered gives for it.
    const auto& alternatives = static_cast<const protocol::portal_answer::Alternatives&>(answer);
    if (const auto* printer = std::get_if<protocol::PortalAnswer::Print>(&alternatives)) {
        return print::Chosen(print::chosen::Printer{printer->printer, printer->options});
    }
    if (const auto* file = std::get_if<protocol::PortalAnswer::SaveToPdf>(&alternatives)) {
        return print::Chosen(print::chosen::SaveToPdf{file->path, file->options});
    }
    return print::Unchosen{unanswered(answer)};
}

// Each token is one more than the last handed out, under the lock. insert_or_assign replaces any
// choice still kept under the same number.
std::uint32_t Print::keep(print::Chosen chosen) {
    std::lock_guard hold(lock_);
    const std::uint32_t token = ++prepared_.last_token;
    prepared_.chosen.insert_or_assign(token, std::move(chosen));
    return token;
}

// extract removes the choice as it is taken, so a second take with the same token finds nothing.
std::optional<print::Chosen> Print::take(std::uint32_t token) {
    std::lock_guard hold(lock_);
    auto found = prepared_.chosen.extract(token);
    if (found.empty()) return std::nullopt;
    return std::move(found.mapped());
}

namespace print {

// The document is read whole from the descriptor first; a read failure ends the job before
// anything is written or sent.
Result<Unit, std::string> job(const host::cups::Cups& cups, const Chosen& chosen, std::string_view title, OwnedFd fd) {
    auto document = host::print_document::read(std::move(fd));
    if (!document) return fail(std::move(document).error());
    if (const auto* file = std::get_if<chosen::SaveToPdf>(&chosen)) {
        return host::save_to_pdf::written(file->path, document->bytes());
    }
    // Every choice that is not a PDF path is a printer.
    const auto& printer = std::get<chosen::Printer>(chosen);
    auto printed = cups.print(printer.printer, printer.options, title, document->bytes());
    if (!printed) return fail(printed.error().text());
    return Unit{};
}

}  // namespace print

// Both methods run on a worker of their own, so a dialog waiting for an answer never holds the
// bus's dispatch.
dbus::Interface print_interface(std::shared_ptr<Print> print, std::weak_ptr<PortalBus> bus) {
    dbus::Interface interface{print_interface_name, {}, {}, {}, print_introspection};
    interface.methods.push_back({"PreparePrint",
                                 {{"handle", "o"},
                                  {"app_id", "s"},
                                  {"parent_window", "s"},
                                  {"title", "s"},
                                  {"settings", "a{sv}"},
                                  {"page_setup", "a{sv}"},
                                  {"options", "a{sv}"}},
                                 {{"", "u"}, {"", "a{sv}"}},
                                 on_a_worker(print, bus, prepare_print)});
    interface.methods.push_back(
        {"Print",
         {{"handle", "o"}, {"app_id", "s"}, {"parent_window", "s"}, {"title", "s"}, {"fd", "h"}, {"options", "a{sv}"}},
         {{"", "u"}, {"", "a{sv}"}},
         on_a_worker(print, bus, print_method)});
    return interface;
}

}  // namespace velmora::compositor::portals
