// builder: the stand-in for the shell builder. It writes one JSON record a line on standard
// output, as the launcher reads them:
//   builder --entry <file> --cache <dir>     "bundles" the module: copies it into the cache
//   builder --package <name> --cache <dir>   the same for a package from the local fixture
//                                            table; nothing is ever fetched
//   builder --evaluate <module> --cache <dir>  evaluates a .js or .mjs module with node; its
//                                            default export, as JSON, goes into the cache
// Test knobs, from the environment:
//   VELMORA_STAND_IN_BUILDER_DELAY_MS=<ms>   waits this long before each line
//   VELMORA_STAND_IN_BUILDER_FAIL=<why>      ends with a failed record carrying it, status 1
//   VELMORA_STAND_IN_PACKAGES=<file>         the fixture table to use (else packages.json
//                                            in builder-packages beside the program)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "velmora/json/io.hpp"
#include "velmora/json/value.hpp"
#include "velmora/thread.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = velmora::json;

std::optional<std::string> knob(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

void say(json::Object record) {
    if (auto delay = knob("VELMORA_STAND_IN_BUILDER_DELAY_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(delay->c_str())));
    std::string line = json::to_string(json::Value(std::move(record))) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

int failed(std::string why) {
    say({{"step", "failed"}, {"why", std::move(why)}});
    return 1;
}

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream whole;
    whole << in.rdbuf();
    return whole.str();
}

// A folder of the cache named after what it holds, so one source always lands in one place.
fs::path slot(const fs::path& cache, std::string_view kind, const std::string& source) {
    return cache / kind / std::to_string(std::hash<std::string>{}(source));
}

int bundle(const fs::path& entry, const fs::path& cache, std::vector<std::string> packages) {
    say({{"step", "resolving"}});
    if (!packages.empty()) {
        json::Array names;
        for (auto& name : packages) names.emplace_back(std::move(name));
        say({{"step", "installing"}, {"packages", std::move(names)}});
    }
    say({{"step", "bundling"}});
    std::error_code error;
    if (!fs::is_regular_file(entry, error)) return failed("cannot read " + entry.string());
    const fs::path root = slot(cache, "built", fs::absolute(entry).string());
    fs::create_directories(root, error);
    if (!error) fs::copy_file(entry, root / "shell.js", fs::copy_options::overwrite_existing, error);
    if (error) return failed("cannot write the bundle into " + root.string() + ": " + error.message());
    say({{"step", "built"}, {"root", root.string()}, {"module", "shell.js"}});
    return 0;
}

int package(const std::string& name, const fs::path& cache, const fs::path& program) {
    const fs::path table_path = knob("VELMORA_STAND_IN_PACKAGES").value_or(
        (program.parent_path() / "builder-packages" / "packages.json").string());
    auto table = json::parse(contents(table_path));
    const json::Value* folder = table ? table->find(name) : nullptr;
    if (!folder || folder->kind() != json::Value::Kind::String)
        return failed("no package " + name + " in the stand-in's table at " + table_path.string());
    return bundle(table_path.parent_path() / folder->as_string() / "shell.js", cache, {name});
}

int evaluate(const fs::path& module, const fs::path& cache) {
    const std::string ext = module.extension().string();
    if (ext != ".js" && ext != ".mjs") return failed("the stand-in evaluates only .js and .mjs modules, not " + module.string());
    const std::string script =
        "const { pathToFileURL } = await import('node:url');"
        "const m = await import(pathToFileURL(process.argv[1]).href);"
        "process.stdout.write(JSON.stringify(m.default ?? {}));";
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return failed("cannot make a pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        std::string path = fs::absolute(module).string();
        ::execlp("node", "node", "--input-type=module", "-e", script.c_str(), path.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto drain = [](int fd) {
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
        ::close(fd);
        return text;
    };
    std::string errors;
    std::thread reading_errors([&] { errors = drain(err[0]); });
    const std::string evaluated = drain(out[0]);
    reading_errors.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return failed(errors.empty() ? "node could not evaluate it" : errors);
    const fs::path file = slot(cache, "evaluated", fs::absolute(module).string()).replace_extension(".json");
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << evaluated;
    say({{"step", "evaluated"}, {"config", file.string()}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    return velmora::main_guarded("builder", [&] {
        std::vector<std::string> args(argv + 1, argv + argc);
        if (args.size() != 4 || args[2] != "--cache") {
            std::fprintf(stderr, "usage: builder (--entry <file> | --package <name> | --evaluate <module>) --cache <dir>\n");
            return 2;
        }
        if (auto why = knob("VELMORA_STAND_IN_BUILDER_FAIL")) {
            say({{"step", "resolving"}});
            return failed(*why);
        }
        const fs::path cache = args[3];
        if (args[0] == "--entry") return bundle(args[1], cache, {});
        if (args[0] == "--package") return package(args[1], cache, fs::canonical("/proc/self/exe"));
        if (args[0] == "--evaluate") return evaluate(args[1], cache);
        std::fprintf(stderr, "builder: unknown %s\n", args[0].c_str());
        return 2;
    });
}
