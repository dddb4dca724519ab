// What the broker does with each line a library sends.
#include "broker.hpp"
#include "wire.hpp"

namespace velmora_engine {

namespace json = velmora::json;
using wire::Words;

namespace {

// Turns the submit's crop and damage values into a JSON array through the same number helper used
// for single fields.
json::Value numbers(std::initializer_list<std::uint64_t> values) {
    json::Array array;
    for (std::uint64_t value : values) array.push_back(number(value));
    return array;
}

}  // namespace

// words[0] is the message name and w reads arguments from index 1. Each understood message returns
// from its branch; a known name with bad arguments, or an unknown name, falls through to the
// unreadable record at the end.
void Broker::on_client_line(int id, const std::vector<std::string>& words) {
    const std::string& name = words[0];
    json::Value client = number(std::uint64_t(id));
    Words w(words, 1);
    // A call needs a serial and a name; an unparsable serial also ends as unreadable.
    if (name == "call" && words.size() >= 3) {
        auto serial = wire::number<std::uint64_t>(words[1]);
        if (serial) return on_call(id, *serial, words);
    } else if (name == "submit") {
        return on_submit(id, words);
    } else if (name == "import_async") {
        // Answered by an imported line instead of a reply, carrying the library's ticket so it can
        // pair the answer with its request.
        auto surface = w.number<std::uint32_t>();
        auto ticket = w.number<std::uint64_t>();
        auto width = w.number<std::uint32_t>();
        auto height = w.number<std::uint32_t>();
        auto fourcc = w.number<std::uint32_t>();
        auto modifier = w.number<std::uint64_t>();
        auto planes = w.number<std::uint32_t>();
        if (w.good()) {
            std::uint64_t buffer = 0;
            // Buffer ids come from the same counter as import; a refused import or an unknown
            // surface gets buffer 0 but is still logged and answered.
            if (!refuse_imports_ && surfaces_.contains(surface)) {
                buffer = next_buffer_++;
                buffers_.emplace(buffer, surface);
            }
            log_.write("imported", {{"client", client}, {"surface", number(surface)},
                                    {"buffer", number(buffer)}, {"ticket", number(ticket)},
                                    {"kind", "dmabuf"}, {"width", number(width)},
                                    {"height", number(height)}, {"fourcc", number(fourcc)},
                                    {"modifier", number(modifier)}, {"planes", number(planes)}});
            send(id, "imported " + std::to_string(surface) + " " + std::to_string(ticket) + " " +
                         std::to_string(buffer));
            return;
        }
    } else if (name == "sync") {
        // Recorded only; the library gets no answer.
        auto surface = w.number<std::uint32_t>();
        auto value = w.number<std::uint32_t>();
        if (w.good()) {
            return log_.write("synced", {{"client", client}, {"surface", number(surface)},
                                         {"value", number(value)}});
        }
    } else if (name == "destroy_surface") {
        auto surface = w.number<std::uint32_t>();
        if (w.good()) {
            // Destroying a surface also drops every buffer imported for it.
            surfaces_.erase(surface);
            std::erase_if(buffers_, [&](const auto& entry) { return entry.second == surface; });
            return log_.write("surface_destroyed", {{"client", client}, {"surface", number(surface)}});
        }
    } else if (name == "destroy_buffer") {
        auto surface = w.number<std::uint32_t>();
        auto buffer = w.number<std::uint64_t>();
        if (w.good()) {
            // Only the buffer id picks the entry; the surface word is just logged.
            buffers_.erase(buffer);
            return log_.write("buffer_destroyed", {{"client", client}, {"surface", number(surface)},
                                                   {"buffer", number(buffer)}});
        }
    } else if (name == "displays_configure") {
        // A count, then ten fields per display. The loop stops once the reader fails, and the
        // record is written only if it is still good after the last display.
        auto count = w.number<std::uint32_t>();
        json::Array displays;
        for (std::uint32_t i = 0; i < count && w.ok(); ++i) {
            auto display = w.number<std::uint64_t>();
            auto first_flag = w.number<std::uint32_t>();
            auto v0 = w.number<std::int32_t>();
            auto v1 = w.number<std::int32_t>();
            auto second_flag = w.number<std::uint32_t>();
            auto scale = w.number<double>();
            auto x = w.number<std::int32_t>();
            auto y = w.number<std::int32_t>();
            auto width = w.number<std::int32_t>();
            auto height = w.number<std::int32_t>();
            displays.push_back(json::Object{
                {"id", number(display)}, {"first_flag", number(first_flag)},
                {"value", json::Array{signed_number(v0), signed_number(v1)}},
                {"second_flag", number(second_flag)}, {"scale", scale},
                {"rect", json::Array{signed_number(x), signed_number(y), signed_number(width),
                                     signed_number(height)}}});
        }
        if (w.good()) {
            return log_.write("displays_configured", {{"client", client}, {"displays", displays}});
        }
    } else if (name == "pointers_configure") {
        auto count = w.number<std::uint32_t>();
        json::Array pointers;
        for (std::uint32_t i = 0; i < count && w.ok(); ++i) {
            // Each pointer is a device text followed by a display id.
            std::string device = w.text();
            auto display = w.number<std::uint64_t>();
            pointers.push_back(json::Object{{"device", device}, {"display", number(display)}});
        }
        if (w.good()) {
            return log_.write("pointers_configured", {{"client", client}, {"pointers", pointers}});
        }
    } else if (name == "clipboard_set") {
        auto clipboard = w.number<std::uint32_t>();
        std::string bytes = w.word();
        // The bytes must pass wire::unhex; the single item gets a fixed plain-text mime type.
        if (w.good() && wire::unhex(bytes)) {
            json::Array items{json::Object{{"mime", "text/plain;charset=utf-8"}, {"bytes", bytes}}};
            return log_.write("clipboard_set", {{"client", client}, {"clipboard", number(clipboard)},
                                                {"call", "clipboard_set"}, {"items", items}});
        }
    } else if (name == "clipboard_set_items") {
        auto clipboard = w.number<std::uint32_t>();
        auto count = w.number<std::uint32_t>();
        json::Array items;
        for (std::uint32_t i = 0; i < count && w.ok(); ++i) {
            std::string mime = w.text();
            std::string bytes = w.word();
            // A bad hex word stops the loop with fewer items than counted, which the size check
            // below turns into an unreadable record.
            if (!wire::unhex(bytes)) break;
            items.push_back(json::Object{{"mime", mime}, {"bytes", bytes}});
        }
        if (w.good() && items.size() == count) {
            return log_.write("clipboard_set", {{"client", client}, {"clipboard", number(clipboard)},
                                                {"call", "clipboard_set_items"}, {"items", items}});
        }
    } else if (name == "capture_resize") {
        // Resizes are only recorded; the capture entry is not changed.
        auto capture = w.number<std::uint32_t>();
        auto width = w.number<std::uint32_t>();
        auto height = w.number<std::uint32_t>();
        if (w.good()) {
            return log_.write("capture_resized", {{"client", client}, {"capture", number(capture)},
                                                  {"width", number(width)},
                                                  {"height", number(height)}});
        }
    } else if (name == "capture_stop") {
        auto capture = w.number<std::uint32_t>();
        if (w.good()) {
            // Stopping a capture forgets it, as the owner's disconnect does.
            captures_.erase(capture);
            return log_.write("capture_stopped", {{"client", client}, {"capture", number(capture)}});
        }
    } else if (name == "captured_release") {
        // Recorded only.
        auto capture = w.number<std::uint32_t>();
        auto frame = w.number<std::uint64_t>();
        if (w.good()) {
            return log_.write("captured_frame_released", {{"client", client},
                                                          {"capture", number(capture)},
                                                          {"frame", number(frame)}});
        }
    }
    // Reached by every message not handled above.
    log_.write("unreadable", {{"client", client}, {"line", wire::join(words)}});
}

// words[1] is the serial, words[2] the call name, and arguments start at index 3. A branch that
// fills reply gets "reply <serial> <words>"; one that leaves it empty is logged as unreadable and
// unanswered.
void Broker::on_call(int id, std::uint64_t serial, const std::vector<std::string>& words) {
    const std::string& name = words[2];
    json::Value client = number(std::uint64_t(id));
    Words w(words, 3);
    std::vector<std::string> reply;
    if (name == "hello") {
        auto pid = w.number<std::int64_t>();
        auto reports = w.number<std::uint32_t>();
        if (w.good()) {
            // Any nonzero value turns on frame-done and presented for this library; the reply is
            // its client id.
            clients_.at(id).reports_frames = reports != 0;
            log_.write("connected", {{"client", client}, {"pid", signed_number(pid)},
                                     {"reports_frames", reports != 0}});
            reply = {std::to_string(id)};
        }
    } else if (name == "create") {
        std::string app_id = w.text();
        if (w.good()) {
            std::uint32_t surface = 0;
            // A refused creation gets surface 0, still logged and replied.
            if (!refuse_surfaces_) {
                surface = next_surface_++;
                surfaces_.emplace(surface, Surface{id});
            }
            log_.write("surface_created",
                       {{"client", client}, {"surface", number(surface)}, {"app_id", app_id}});
            reply = {std::to_string(surface)};
            // The reply goes out here, before the configure naming the new surface, so the library
            // learns the id first; the early return keeps the common reply below from being sent
            // twice.
            send(id, "reply " + std::to_string(serial) + " " + reply[0]);
            // on_create nothing clears configure_on_create_, and surface 0 never gets a configure.
            if (surface != 0 && configure_on_create_) {
                auto [width, height] = *configure_on_create_;
                send(id, "configure " + std::to_string(surface) + " " + std::to_string(width) +
                             " " + std::to_string(height));
                log_.write("configured", {{"surface", number(surface)},
                                          {"width", signed_number(width)},
                                          {"height", signed_number(height)}});
            }
            return;
        }
    } else if (name == "import" || name == "import_shm") {
        bool memory = name == "import_shm";
        auto surface = w.number<std::uint32_t>();
        auto width = w.number<std::uint32_t>();
        auto height = w.number<std::uint32_t>();
        json::Object fields{{"client", client}, {"surface", number(surface)},
                            {"kind", memory ? "memory" : "dmabuf"}, {"width", number(width)},
                            {"height", number(height)}};
        // Memory imports carry stride and fourcc, dmabuf imports fourcc, modifier and planes;
        // values read here are discarded with the rest if the line turns out bad.
        if (memory) {
            fields.emplace_back("stride", number(w.number<std::uint32_t>()));
            fields.emplace_back("fourcc", number(w.number<std::uint32_t>()));
        } else {
            fields.emplace_back("fourcc", number(w.number<std::uint32_t>()));
            fields.emplace_back("modifier", number(w.number<std::uint64_t>()));
            fields.emplace_back("planes", number(w.number<std::uint32_t>()));
        }
        if (w.good()) {
            std::uint64_t buffer = 0;
            if (!refuse_imports_ && surfaces_.contains(surface)) {
                buffer = next_buffer_++;
                buffers_.emplace(buffer, surface);
            }
            // Inserted after client and surface so the record's fields run client, surface,
            // buffer, kind.
            fields.insert(fields.begin() + 2, {"buffer", number(buffer)});
            log_.write("imported", std::move(fields));
            reply = {std::to_string(buffer)};
        }
    } else if (name == "capture_display" || name == "capture_window") {
        bool display = name == "capture_display";
        json::Object fields{{"client", client}};
        // A display capture names a signed display id and a size, a window capture a text; both
        // end with the rate.
        if (display) {
            fields.emplace_back("display", signed_number(w.number<std::int64_t>()));
            fields.emplace_back("width", number(w.number<std::uint32_t>()));
            fields.emplace_back("height", number(w.number<std::uint32_t>()));
        } else {
            fields.emplace_back("window", w.text());
        }
        fields.emplace_back("rate", number(w.number<std::uint32_t>()));
        if (w.good()) {
            std::uint32_t capture = 0;
            if (!refuse_captures_) {
                capture = next_capture_++;
                captures_.emplace(capture, Capture{id});
            }
            // Refused captures get id 0; the id is placed right after client in the record.
            fields.insert(fields.begin() + 1, {"capture", number(capture)});
            log_.write("capture_started", std::move(fields));
            reply = {std::to_string(capture)};
        }
    } else if (name == "sample_pixel" || name == "sample_center" || name == "find_color") {
        // The arguments are read only to check the line's shape; their values are ignored and the
        // reply is the canned answer the answer control line last set, initially all zeros.
        if (name == "sample_pixel") {
            w.number<std::int32_t>();
            w.number<std::int32_t>();
        } else if (name == "find_color") {
            w.number<std::uint32_t>();
        }
        if (w.good()) {
            log_.write("sampled", {{"client", client}, {"call", name}});
            reply = answers_.at(name);
        }
    }
    if (reply.empty()) {
        log_.write("unreadable", {{"client", client}, {"line", wire::join(words)}});
        return;  // the library's call times out, as with a broker that does not answer
    }
    send(id, "reply " + std::to_string(serial) + " " + wire::join(reply));
}

// A submit gets no reply: every field must read, then it is logged and, for a known surface,
// drives frame reports and buffer release.
void Broker::on_submit(int id, const std::vector<std::string>& words) {
    Words w(words, 1);
    auto surface = w.number<std::uint32_t>();
    auto buffer = w.number<std::uint64_t>();
    std::string entry_point = w.word();
    std::uint64_t crop[4], damage[4];
    for (auto& value : crop) value = w.number<std::uint32_t>();
    for (auto& value : damage) value = w.number<std::uint32_t>();
    auto box = w.number<std::uint64_t>();
    auto transform = w.number<std::uint32_t>();
    std::string fence = w.word();
    std::string checksum = w.word();
    std::string first_pixel = w.word();
    auto called_ns = w.number<std::uint64_t>();
    if (!w.good()) {
        log_.write("unreadable", {{"client", number(std::uint64_t(id))}, {"line", wire::join(words)}});
        return;
    }
    auto shown = surfaces_.find(surface);
    // Frames count per surface from 1, so 0 marks an unknown surface, which is logged but shows
    // nothing.
    std::uint64_t frame = shown == surfaces_.end() ? 0 : ++shown->second.frames;
    json::Object fields{{"client", number(std::uint64_t(id))},
                        {"surface", number(surface)},
                        {"buffer", number(buffer)},
                        {"frame", number(frame)},
                        {"call", entry_point},
                        {"crop", numbers({crop[0], crop[1], crop[2], crop[3]})},
                        {"damage", numbers({damage[0], damage[1], damage[2], damage[3]})},
                        {"box", number(box)},
                        {"transform", number(transform)},
                        {"fence", fence}};
    // "-" is logged as null; a first pixel that is not a number is null too.
    fields.emplace_back("checksum", checksum == "-" ? json::Value() : json::Value(checksum));
    auto pixel = wire::number<std::uint32_t>(first_pixel);
    fields.emplace_back("first_pixel", pixel ? number(*pixel) : json::Value());
    fields.emplace_back("called_ns", number(called_ns));
    log_.write("submitted", std::move(fields));
    if (frame == 0) return;  // no such surface: nothing is shown

    // Needs both the broker-wide mode and the library's hello flag; Discarded sends the presented
    // line as not shown.
    if (reports_ != Reports::None && clients_.at(id).reports_frames) {
        frame_done(surface, frame);
        presented(surface, frame, reports_ == Reports::Frames);
    }
    // The previous buffer is released only when it differs: submitting 3, then 4, releases 3;
    // submitting 4 again releases nothing; the first submit has none to release.
    std::optional<std::uint64_t> superseded = shown->second.shown;
    shown->second.shown = buffer;
    if (release_superseded_ && superseded && *superseded != buffer) release(surface, *superseded);
}

}  // namespace velmora_engine
