#pragma once
// The proxies a test's Wayland client holds until it leaves: destroying them before the
// disconnect keeps the client's own memory out of a sanitized run's leak report.
#include <wayland-client-core.h>

#include <vector>

namespace velmora::testing {

class HeldProxies {
public:
    template <class T>
    T* adopt(T* proxy) {
        proxies_.push_back(as_proxy(proxy));
        return proxy;
    }
    // A held proxy the caller destroys itself, handed back for that.
    template <class T>
    T* forget(T* proxy) {
        std::erase(proxies_, as_proxy(proxy));
        return proxy;
    }
    // Newest first; call it before the display is disconnected.
    void destroy_all() {
        for (auto proxy = proxies_.rbegin(); proxy != proxies_.rend(); ++proxy) wl_proxy_destroy(*proxy);
        proxies_.clear();
    }

private:
    template <class T>
    static wl_proxy* as_proxy(T* proxy) {
        return static_cast<wl_proxy*>(static_cast<void*>(proxy));
    }
    std::vector<wl_proxy*> proxies_;
};

}  // namespace velmora::testing
