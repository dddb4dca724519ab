#pragma once
// The stand-in broker: serves stand-in engine libraries on the broker socket, acts like an
// engine that shows whatever it is given, and is steered by tests through control lines.
//
// Control lines (on standard input; texts and bytes in hex as on the wire, "-" when empty).
// Each is answered by an "ack" record carrying its number (from 1), "ok" and, when refused,
// "error":
//   on_create configure <w> <h> | on_create nothing   what a new surface gets (default 640 480)
//   configure <surface> <w> <h> [<scale> [<box>]]     on_configure, _at or _box
//   releases superseded | never     release the buffer a new one replaced (default), or never
//   reports frames | none | discarded   frame-done and presented after each submit (default
//                                       frames), nothing, or presented as not shown
//   refuse surfaces|imports|captures yes|no   answer 0 to creations, imports or captures
//   frame_done <surface> <frame>
//   presented <surface> <frame> [discarded]
//   release <surface> <buffer>
//   displays <count> {<id> <name> <x> <y> <w> <h> <mm w> <mm h> <refresh mHz>}
//   connected_displays <count> {... the same, then <connector>}
//   copy <clipboard> <bytes>
//   copy_items <clipboard> <count> {<mime> <bytes>}
//   capture_frame <capture> <w> <h> <argb>   a memory frame of one colour
//   end_capture <capture>
//   answer sample_pixel <ok> <pixel> | answer sample_center <ok> <pixel>
//          | answer find_color <result> <x> <y> <w> <h> <window w> <window h>
//   go_away                                   close every connection and exit
// Events go to every connected library except those naming a surface or capture, which go
// to its owner. The end of standard input is go_away.
//
// Everything the libraries say, and what the broker sends them, is written to the record
// log as one JSON object a line, tagged by "event" and ending with "at_ns", the monotonic
// clock's nanoseconds when it was written.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fd.hpp"
#include "record_log.hpp"

namespace velmora_engine {

class Broker {
public:
    Broker(Fd listener, std::string socket_path, RecordLog log);
    // Serves until go_away or the end of the control input; the exit status.
    int run(int control_fd);

private:
    struct Client {
        Fd socket;
        std::string pending;
        bool reports_frames = true;
    };
    struct Surface {
        int client;
        std::uint64_t frames = 0;
        std::optional<std::uint64_t> shown;
    };
    struct Capture {
        int client;
        std::uint64_t frames = 0;
    };
    enum class Reports { Frames, None, Discarded };

    void accept_client();
    bool read_client(int id);
    void forget_client(int id);
    bool read_control(int fd, std::string& pending);

    // client_messages.cpp
    void on_client_line(int id, const std::vector<std::string>& words);
    void on_call(int id, std::uint64_t serial, const std::vector<std::string>& words);
    void on_submit(int id, const std::vector<std::string>& words);

    // control_commands.cpp: an error text, or none when the command was carried out
    std::optional<std::string> on_control(const std::vector<std::string>& words);
    std::optional<std::string> send_captured(const std::vector<std::string>& words);

    void send(int client, const std::string& line, int fd = -1);
    void send_to_all(const std::string& line);
    // Each tells the surface's library; false when there is no such surface.
    bool frame_done(std::uint32_t surface, std::uint64_t frame);
    bool presented(std::uint32_t surface, std::uint64_t frame, bool shown);
    bool release(std::uint32_t surface, std::uint64_t buffer);

    Fd listener_;
    std::string socket_path_;
    RecordLog log_;
    std::map<int, Client> clients_;
    int next_client_ = 1;
    std::map<std::uint32_t, Surface> surfaces_;
    std::uint32_t next_surface_ = 1;
    std::map<std::uint64_t, std::uint32_t> buffers_;  // buffer -> surface
    std::uint64_t next_buffer_ = 1;
    std::map<std::uint32_t, Capture> captures_;
    std::uint32_t next_capture_ = 1;

    std::optional<std::pair<std::int32_t, std::int32_t>> configure_on_create_{{640, 480}};
    bool release_superseded_ = true;
    Reports reports_ = Reports::Frames;
    bool refuse_surfaces_ = false;
    bool refuse_imports_ = false;
    bool refuse_captures_ = false;
    std::map<std::string, std::vector<std::string>> answers_{
        {"sample_pixel", {"0", "0"}},
        {"sample_center", {"0", "0"}},
        {"find_color", {"0", "0", "0", "0", "0", "0", "0"}},
    };
    std::uint64_t commands_ = 0;
    bool going_ = false;
};

}  // namespace velmora_engine
