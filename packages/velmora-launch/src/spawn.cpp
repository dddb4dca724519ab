/*
 * Builds the Spawn descriptions, program, arguments and environment, for the engine and the
 * compositor. The engine's extra argument text is split on Unicode white space. Its
 * --enable-features and --disable-features values are pulled out and merged into one flag of each
 * kind, and the remaining words follow the launcher's own flags. compositor assembles PATH,
 * XDG_DATA_DIRS and LD_LIBRARY_PATH with the launcher's folders ahead of the inherited values.
 * send_frames_in_memory then appends to a compositor Spawn already built.
 */
#include "velmora/launch/spawn.hpp"

#include "velmora/utf8.hpp"

namespace velmora::launch {
namespace {

// Words of the extra arguments sorted three ways: feature names to enable, feature names to
// disable, and every other word in the order given.
struct Extra {
    std::vector<std::string> enabled;
    std::vector<std::string> disabled;
    std::vector<std::string> other;
};

bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
    auto decoded = utf8::decode(text, at);
    // length is set from the decoder whether or not the bytes are valid, so the caller advances by
    // it either way.
    length = decoded.length;
    const char32_t c = decoded.code_point;
    return decoded.valid && ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                             (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                             c == 0x205F || c == 0x3000);
}

// No quoting is understood. "--foo=a b --enable-features=X" gives other {"--foo=a", "b"} and
// enabled {"X"}.
Extra split(std::string_view text) {
    Extra extra;
    std::string word;
    auto take = [&] {
        if (word.empty()) return;
        constexpr std::string_view enable = "--enable-features=", disable = "--disable-features=";
        if (word.starts_with(enable)) extra.enabled.push_back(word.substr(enable.size()));
        else if (word.starts_with(disable)) extra.disabled.push_back(word.substr(disable.size()));
        else extra.other.push_back(word);
        word.clear();
    };
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        if (white_space_at(text, at, length)) {
            take();
        } else {
            word.append(text.substr(at, length));
        }
        at += length;
    }
    // The last word has no white space after it, so it is taken here.
    take();
    return extra;
}

// Comma-joined with no trailing comma; an empty list gives "".
std::string joined_list(const std::vector<std::string>& items) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out;
}

// The value with its empty elements dropped: an empty element of PATH means the working
// directory, which is no place to look for programs.
std::string without_empty_elements(std::string_view value) {
    std::string out;
    std::size_t at = 0;
    // Using <= lets the element after the final colon be examined. For example, "a::b:" yields
    // "a:b".
    while (at <= value.size()) {
        std::size_t end = value.find(':', at);
        if (end == std::string_view::npos) end = value.size();
        if (end > at) out += (out.empty() ? "" : ":") + std::string(value.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

}  // namespace

Spawn engine(const std::string& engine_dir, const Shell& shell, const std::string& platform, const Runtime& runtime,
             const std::optional<std::string>& extra_args) {
    const Extra extra = extra_args ? split(*extra_args) : Extra{};
    // The libinput features are always enabled, and user-enabled features are added to the same
    // flag.
    std::string features = "--enable-features=LibinputHandleTouchpad,LibinputHandleMouse";
    for (const auto& item : extra.enabled) features += "," + item;
    Spawn spawn{joined(engine_dir, "chrome"),
                {"--ozone-platform=" + platform, "--app=velmora://shell/",
                 "--velmora-shell-root=" + shown(shell.root), "--velmora-shell-module=" + shown(shell.module),
                 "--velmora-control-socket=" + shown(runtime.chrome_socket),
                 "--velmora-command-socket=" + shown(runtime.command_socket), "--enable-logging=stderr",
                 "--log-level=2", features, "--password-store=basic", "--no-first-run",
                 "--user-data-dir=" + shown(runtime.profile), "--velmora-broker-socket=" + shown(runtime.broker)},
                {{"VELMORA_SOCK", runtime.control_socket}}};
    // XDG_RUNTIME_DIR is passed only when the runtime knows one.
    if (runtime.runtime_dir) spawn.env.emplace_back("XDG_RUNTIME_DIR", *runtime.runtime_dir);
    if (platform == "wayland") {
        spawn.args.emplace_back("--velmora-inhibit-host-shortcuts");
    } else if (platform == "drm") {
        spawn.args.emplace_back("--start-fullscreen");
        spawn.args.emplace_back("--disable-gpu-process-crash-limit");
    }
    // The disabled features form one flag, and it is added only if any were given.
    if (!extra.disabled.empty()) spawn.args.push_back("--disable-features=" + joined_list(extra.disabled));
    // The remaining user words come after every launcher flag.
    spawn.args.insert(spawn.args.end(), extra.other.begin(), extra.other.end());
    return spawn;
}

Spawn compositor(const std::string& compositor, const std::string& engine_dir, const std::string& open_url,
                 const std::string& data_dir, const Runtime& runtime, const std::optional<std::string>& config,
                 bool scope_clients, const Lookup& lookup) {
    Spawn spawn{compositor,
                {"--chrome-socket", runtime.chrome_socket, "--session", runtime.session, "--engine-socket",
                 runtime.broker, "--launches", runtime.launches},
                {}};
    if (config) spawn.args.insert(spawn.args.end(), {"--config", *config});
    if (scope_clients) spawn.args.insert(spawn.args.end(), {"--scope-clients", "yes"});

    // The runtime's bin folder comes first, so its programs are found before the inherited ones.
    // Empty elements are dropped from both parts.
    std::string path = without_empty_elements(runtime.bin);
    if (auto inherited = lookup("PATH")) {
        if (std::string rest = without_empty_elements(*inherited); !rest.empty()) path += ":" + rest;
    }
    std::string data_dirs = data_dir + ":";
    auto inherited_data = lookup("XDG_DATA_DIRS");
    // An unset or empty XDG_DATA_DIRS is replaced by /usr/local/share:/usr/share, with data_dir
    // searched ahead of either.
    data_dirs += inherited_data && !inherited_data->empty() ? *inherited_data : "/usr/local/share:/usr/share";
    std::string libraries = engine_dir;
    // The engine folder comes before any inherited library path.
    if (auto inherited_libraries = lookup("LD_LIBRARY_PATH")) libraries += ":" + *inherited_libraries;
    spawn.env = {{"VELMORA_SOCK", runtime.control_socket},
                 {"BROWSER", open_url},
                 {"PATH", std::move(path)},
                 {"XDG_DATA_DIRS", std::move(data_dirs)},
                 {"LD_LIBRARY_PATH", std::move(libraries)},
                 {std::string(log_filter_variable),
                  lookup(log_filter_variable).value_or(std::string(default_log_filter))}};
    if (runtime.runtime_dir) spawn.env.emplace_back("XDG_RUNTIME_DIR", *runtime.runtime_dir);
    return spawn;
}

// Appends to a compositor Spawn that already exists, so it is called after compositor().
void send_frames_in_memory(Spawn& compositor) {
    compositor.args.emplace_back("--software-compositing");
    compositor.args.emplace_back("yes");
}

}  // namespace velmora::launch
