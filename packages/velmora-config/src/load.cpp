// Reading the configuration file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "velmora/config/config.hpp"
#include "velmora/sys_error.hpp"
#include "velmora/utf8.hpp"

namespace velmora::config {
namespace {

class File {
public:
    explicit File(int fd) : fd_(fd) {}
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A configuration is a few kilobytes; past this it is not one.
constexpr std::size_t largest_config = std::size_t(1) << 20;

// The whole file as UTF-8 text, or the system's description of why it could not be had. Only
// a regular file is read (a FIFO would hang the reader, a device never end), and only so far.
Result<std::string, std::string> utf8_contents(const std::filesystem::path& path) {
    const File file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.fd() < 0) return fail(SysError::last().text());
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) return fail(SysError::last().text());
    if (S_ISDIR(status.st_mode)) return fail(SysError(EISDIR).text());
    if (!S_ISREG(status.st_mode)) return fail(std::string("not a regular file"));
    std::string text;
    char buffer[1 << 16];
    for (;;) {
        if (text.size() > largest_config)
            return fail("larger than the " + std::to_string(largest_config) + " bytes a configuration may have");
        const ssize_t n = ::read(file.fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(SysError::last().text());
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!utf8::valid(text)) return fail(std::string("stream did not contain valid UTF-8"));
    return text;
}

}  // namespace

Result<Config, ConfigError> Config::load(const std::filesystem::path& path) {
    const std::string shown = utf8::sanitized(path.native());
    auto text = utf8_contents(path);
    if (!text) return fail(ConfigError(ConfigError::Io{shown, std::move(text).error()}));
    auto config = parse(*text);
    if (!config) return fail(ConfigError(ConfigError::At(shown, std::move(config).error())));
    return config;
}

}  // namespace velmora::config
