#pragma once
// What every request goes through before its own handling: whether it shows that somebody is at
// the desk, and what a locked desk does with it.

namespace velmora::compositor {

struct ClientRequest;

enum class Gate {
    Passes,          // carried out on a locked desk too
    ShellRequest,    // refused while locked, with a warning
    ForwardedInput,  // refused while locked; it reaches no client
};

Gate gate_of(const ClientRequest& request);

// Keys, buttons, scrolling, a real pointer move, the page's own activity report and a
// passphrase count; a motion the page made up for a window that moved under the pointer
// does not.
bool counts_as_activity(const ClientRequest& request);

// Pointer and key events that a page forwards for a client window.
bool is_forwarded_input(const ClientRequest& request);

}  // namespace velmora::compositor
