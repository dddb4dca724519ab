// A non-interactive 1920x1080 screenshot, from the desk-shot request through a stand-in event
// loop that answers with ready pixels, to the PNG saved under its free name; beside
// ImageMagick's convert writing the same pixels as a PNG. Prints p50 and p99 in milliseconds.
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <vector>

#include "bench_support.hpp"
#include "portals/fake_desk.hpp"
#include "velmora/compositor/casting/shots.hpp"
#include "velmora/compositor/portals/shots.hpp"

extern char** environ;

using namespace velmora;
using namespace velmora::compositor;

namespace {

constexpr std::uint32_t width = 1920, height = 1080;
constexpr int runs = 15;

// A desk of gradients and text-like noise, opaque, so both writers see the same colours.
host::screenshot::Shot desk_pixels() {
    host::screenshot::Shot shot{std::string(std::size_t{width} * height * 4, '\0'), width, height};
    std::uint32_t noise = 12345;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            noise = noise * 1103515245 + 12345;
            const std::size_t at = (std::size_t{y} * width + x) * 4;
            const bool ink = (x / 8 + y / 16) % 7 == 0 && ((noise >> 16) & 3) == 0;
            shot.pixels[at] = static_cast<char>(ink ? 20 : x * 255 / width);
            shot.pixels[at + 1] = static_cast<char>(ink ? 20 : y * 255 / height);
            shot.pixels[at + 2] = static_cast<char>(ink ? 20 : 160);
            shot.pixels[at + 3] = static_cast<char>(255);
        }
    return shot;
}

int run(std::vector<std::string> argv) {
    auto args = bench::pointers(argv);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void print(const char* what, std::vector<std::int64_t> micros) {
    std::sort(micros.begin(), micros.end());
    std::printf("%-52s p50 %8.1f ms  p99 %8.1f ms\n", what, bench::percentile(micros, 0.5) / 1000.0,
                bench::percentile(micros, 0.99) / 1000.0);
}

template <class F>
std::vector<std::int64_t> timed(F once) {
    std::vector<std::int64_t> micros;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!once()) return {};
        micros.push_back(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return micros;
}

}  // namespace

int main() {
    bench::TempFolder folder;
    const auto pixels = desk_pixels();
    testing::FakeDesk loop(casting::shots::Desk{
        pixels, {}, {}, BufferRect{0, 0, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height)}});
    const std::string home = folder.path();
    auto shots = portals::screenshot::shots_of(*loop.casting(), nullptr, [&home](const std::string& name) {
        return name == "HOME" ? std::optional<std::string>(home) : std::nullopt;
    });

    print("velmora screenshot 1920x1080 (shot, encode, save)", timed([&] {
              auto desk = shots.shoot_desk();
              return desk && shots.save(desk->shot).ok();
          }));

    // The same straight-alpha pixels as ImageMagick reads them.
    std::string rgba(pixels.pixels.size(), '\0');
    for (std::size_t i = 0; i < pixels.pixels.size(); i += 4) {
        rgba[i] = pixels.pixels[i + 2];
        rgba[i + 1] = pixels.pixels[i + 1];
        rgba[i + 2] = pixels.pixels[i];
        rgba[i + 3] = pixels.pixels[i + 3];
    }
    std::ofstream(folder.at("desk.rgba"), std::ios::binary) << rgba;
    const char* convert = std::filesystem::exists("/usr/bin/convert-im6.q16") ? "/usr/bin/convert-im6.q16" : "convert";
    const auto imagemagick = timed([&] {
        return run({convert, "-size", "1920x1080", "-depth", "8", "rgba:" + folder.at("desk.rgba"),
                    folder.at("convert.png")}) == 0;
    });
    if (imagemagick.empty()) {
        std::printf("ImageMagick's convert did not run\n");
        return 1;
    }
    print("ImageMagick convert, same pixels to PNG", imagemagick);
    return 0;
}
