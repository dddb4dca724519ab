// An EGL vendor that waits, inside the dispatch library's set-up, until a writer opens the FIFO
// named by VELMORA_TEST_EGL_GATE, and then declines to serve. A test that opens the FIFO
// without blocking learns that EGL's set-up was still held at that moment, and lets it go.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

extern "C" __attribute__((visibility("default"))) unsigned int __egl_Main(unsigned int, const void*, void*, void*) {
    if (const char* gate = std::getenv("VELMORA_TEST_EGL_GATE")) {
        const int fd = ::open(gate, O_RDONLY | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    return 0;
}
