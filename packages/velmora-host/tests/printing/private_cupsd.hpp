/*
 * Builds a whole CUPS setup inside a temporary folder and runs cupsd on a Unix socket there. The
 * constructor compiles a driver, writes the configuration files and printers, then starts the
 * daemon and waits until its socket accepts a connection. If any step fails, why() holds the
 * reason and running() is false. Each tool started through run() gets CUPS_SERVER set to the
 * socket, so it talks to this daemon. folder_ is declared first, so it is destroyed after the
 * destructor's stop() has ended the daemon.
 */
#pragma once
// A cupsd of the test's own in a throwaway folder: a raw queue "draft", a queue "closed" that
// accepts no jobs, and the default "office" with the laser printer of CUPS's sample driver.
// Its socket is where(); spooled documents stay in the spool folder. Stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "velmora/testing/child_process.hpp"
#include "velmora/testing/temp_folder.hpp"
#include "velmora/uri.hpp"

extern char** environ;

namespace velmora::host::testing {

class PrivateCupsd {
public:
    // Empty when it could not be started; why() says what went wrong.
    PrivateCupsd() {
        // These folders must exist before cupsd reads the configuration files that name them.
        for (const char* sub : {"root/ppd", "cache", "state", "spool/tmp", "log", "drivers"}) {
            std::filesystem::create_directories(dir_ / sub);
        }
        // ppdc compiles CUPS's sample driver into PPD files. laserjet.ppd is then copied under the
        // queue's name, so office gets that driver.
        if (run({"ppdc", "-d", (dir_ / "drivers").string(), "/usr/share/cups/drv/sample.drv"}) != 0) {
            why_ = "ppdc could not compile sample.drv";
            return;
        }
        std::filesystem::copy_file(dir_ / "drivers/laserjet.ppd", dir_ / "root/ppd/office.ppd");
        // cupsd listens only on the socket path, with no web interface, no browsing and no
        // authentication. The Location block lets every request through.
        std::ofstream(dir_ / "root/cupsd.conf") << "Listen " << where()
                                                << "\n"
                                                   "WebInterface No\nBrowsing No\nDefaultAuthType None\n"
                                                   "PreserveJobFiles Yes\nLogLevel warn\n"
                                                   "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n";
        // cupsd runs as root only without a User line.
        std::ofstream(dir_ / "root/cups-files.conf")
            << "ServerRoot " << (dir_ / "root").string() << "\nCacheDir " << (dir_ / "cache").string() << "\nStateDir "
            << (dir_ / "state").string() << "\nRequestRoot " << spool().string() << "\nTempDir "
            << (dir_ / "spool/tmp").string() << "\nAccessLog " << (dir_ / "log/access_log").string() << "\nErrorLog "
            << (dir_ / "log/error_log").string() << "\nPageLog " << (dir_ / "log/page_log").string()
            << "\nFileDevice Yes\n";
        std::ofstream(dir_ / "root/printers.conf")
            << "<Printer draft>\nDeviceURI file:///dev/null\nState Idle\nAccepting Yes\n</Printer>\n"
               "<Printer closed>\nDeviceURI file:///dev/null\nState Idle\nAccepting No\n</Printer>\n"
               "<DefaultPrinter office>\nInfo Second floor\nDeviceURI file:///dev/null\nState Idle\n"
               "Accepting Yes\n</DefaultPrinter>\n";
        start();
    }

    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    ~PrivateCupsd() { stop(); }

    // pid_ is -1 before a start, after a failed start and after stop().
    bool running() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    std::string where() const { return (dir_ / "cups.sock").string(); }
    std::filesystem::path spool() const { return dir_ / "spool"; }
    std::filesystem::path folder() const { return dir_; }

    // The address ipptool reaches a queue at: the socket's path stands as the host.
    std::string queue_uri(const std::string& queue) const {
        return "ipp://" + uri::percent_encoded(where(), '\0') + "/printers/" + queue;
    }

    // What ipptool's Get-Job-Attributes shows of a job; its owner `user` sees every attribute.
    std::string job_attributes(const std::string& queue, int job, const std::string& user) const {
        // Every call rewrites the same two files in the folder.
        const std::filesystem::path test = dir_ / "job.test", output = dir_ / "job.out";
        // $job and $user come from the -d definitions on the command line, and $uri from the queue
        // URI that ipptool is given.
        std::ofstream(test) << "{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                               " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                               " ATTR uri printer-uri $uri\n ATTR integer job-id $job\n"
                               " ATTR name requesting-user-name $user\n STATUS successful-ok\n}\n";
        // -t runs the file as a test and -v prints the attributes received into output. A failed
        // run, including a status other than successful-ok, returns the text "ipptool failed"
        // instead.
        if (run({"ipptool", "-tv", "-d", "job=" + std::to_string(job), "-d", "user=" + user, queue_uri(queue),
                 test.string()},
                output.string()) != 0)
            return "ipptool failed";
        std::ifstream in(output, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    void stop() {
        // Calling this a second time, or after a failed start, does nothing.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        // waitpid is retried when a signal interrupts it, so the daemon is always reaped before
        // pid_ is cleared.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }

    // Runs argv (on PATH) with CUPS_SERVER naming this daemon; its exit status, or -1.
    int run(std::vector<std::string> argv, const std::string& output = "/dev/null") const {
        const pid_t pid = spawn(std::move(argv), output);
        if (pid < 0) return -1;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal also gives -1, the same as a failed spawn.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    void fault(std::string why) { why_ = std::move(why); }

    pid_t spawn(std::vector<std::string> argv, const std::string& output) const {
        // The environment handed to the child names this daemon, a fixed PATH and a HOME inside
        // the temporary folder.
        std::vector<std::string> environment{"CUPS_SERVER=" + where(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                             "HOME=" + dir_.string()};
        velmora::testing::ChildOptions options{.environment = &environment};
        // stdin reads /dev/null, stdout truncates and writes output, and stderr goes to the same
        // place.
        options.files.open(STDIN_FILENO, "/dev/null", O_RDONLY)
            .open(STDOUT_FILENO, output, O_WRONLY | O_CREAT | O_TRUNC)
            .dup2(STDOUT_FILENO, STDERR_FILENO);
        return velmora::testing::spawn_child(std::move(argv), options);
    }

    void start() {
        // -f keeps cupsd in the foreground, so pid_ is the daemon itself and can be polled, killed
        // and reaped. -c and -s name the two configuration files.
        pid_ = spawn(
            {"cupsd", "-f", "-c", (dir_ / "root/cupsd.conf").string(), "-s", (dir_ / "root/cups-files.conf").string()},
            (dir_ / "log/cupsd.out").string());
        if (pid_ < 0) return fault("cupsd could not be started");
        // Ready once its socket takes a connection.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (connects()) return;
            int status = 0;
            // WNOHANG reaps a daemon that has already exited, so a bad configuration is reported
            // at once rather than after the full wait.
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return fault("cupsd ended at once; see " + (dir_ / "log").string());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // On timeout the daemon is killed and reaped first, then the fault is recorded, leaving
        // running() false.
        stop();
        fault("cupsd did not listen within 30 s");
    }

    bool connects() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address is zero-filled and at most sun_path minus one byte is copied, so the path
        // stays NUL-terminated.
        std::strncpy(address.sun_path, where().c_str(), sizeof address.sun_path - 1);
        // Success of a single connect is the readiness test; the socket is closed either way.
        const bool made = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return made;
    }

    velmora::testing::TempFolder folder_;  // outlives the daemon
    // This binds to folder_'s path, which is valid because folder_ is declared above and so
    // constructed first.
    const std::filesystem::path& dir_ = folder_.path();
    std::string why_;
    pid_t pid_ = -1;
};

}  // namespace velmora::host::testing
