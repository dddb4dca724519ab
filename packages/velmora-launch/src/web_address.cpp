/*
 * Splits http and https addresses into scheme, host, path and query, and resolves references
 * against such an address. origin and resolved both start from parts. origin lower-cases the host
 * so that origins can be compared. resolved picks one reference form (full address,
 * scheme-relative, query-only, empty, absolute path or relative path) and works out the dot
 * segments of path forms. Fragments are dropped from both the base and the reference.
 */
#include "velmora/launch/web_address.hpp"

#include <vector>

#include "velmora/launch/address.hpp"

namespace velmora::launch::web_address {

// Only A to Z change; UTF-8 multibyte sequences use bytes of 0x80 and above, so they pass through
// untouched.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

Result<Parts, NotWeb> parts(std::string_view address) {
    const std::size_t mark = address.find("://");
    if (mark == std::string_view::npos) return fail(NotWeb{std::string(address)});
    std::string scheme = ascii_lower(address.substr(0, mark));
    if (scheme != "http" && scheme != "https") return fail(NotWeb{std::string(address)});
    std::string_view rest = address.substr(mark + 3);
    rest = rest.substr(0, rest.find('#'));
    // The host runs to the first / or ?, or to the end. No port or user part is split off, so
    // either one stays inside the host.
    const std::size_t host_end = std::min(rest.find_first_of("/?"), rest.size());
    Parts out{std::move(scheme), rest.substr(0, host_end), "/", std::nullopt};
    const std::string_view after = rest.substr(host_end);
    const std::size_t question = after.find('?');
    const std::string_view path = after.substr(0, question);
    // An empty path keeps the "/" default set just above.
    if (!path.empty()) out.path = path;
    if (question != std::string_view::npos) out.query = after.substr(question + 1);
    return out;
}

// The scheme is already lower case from parts; lowering the host here makes origins that differ
// only in letter case compare equal.
Result<std::string, NotWeb> origin(std::string_view address) {
    auto split = parts(address);
    if (!split) return fail(std::move(split).error());
    return split->scheme + "://" + ascii_lower(split->host);
}

namespace {

// The path with "." and ".." segments worked out; `path` begins with "/".
std::string normalised(std::string_view path) {
    // Walks the segments after the leading slash. ".." drops the last kept segment and never
    // climbs above the root, "." is dropped, and every other segment is kept, including empty ones
    // from doubled slashes. Example: "/a/b/../c/." keeps a and c and gives "/a/c/".
    std::vector<std::string_view> kept;
    std::string_view rest = path.substr(1);
    std::string_view last;
    for (;;) {
        const std::size_t slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        last = segment;
        if (segment == "..") {
            if (!kept.empty()) kept.pop_back();
        } else if (segment != ".") {
            kept.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    if (kept.empty()) return "/";
    std::string out;
    for (std::string_view segment : kept) {
        out += '/';
        out += segment;
    }
    // A final "." or ".." names a folder, so the result keeps a trailing slash.
    if (last == "." || last == "..") out += '/';
    return out;
}

}  // namespace

Result<std::string, NotWeb> resolved(std::string_view base, std::string_view reference) {
    auto split = parts(base);
    if (!split) return fail(std::move(split).error());
    reference = reference.substr(0, reference.find('#'));
    const std::string origin_text = split->scheme + "://" + std::string(split->host);
    // A reference with its own scheme is returned unchanged, even when that scheme is not http or
    // https.
    if (address::has_scheme(reference)) return std::string(reference);
    // A scheme-relative reference "//host/p" takes only the scheme from the base.
    if (reference.size() >= 2 && reference.starts_with("//")) return split->scheme + ":" + std::string(reference);
    // A query-only reference keeps the base path and replaces the base query.
    if (reference.starts_with('?')) return origin_text + std::string(split->path) + std::string(reference);
    if (reference.empty()) {
        std::string out = origin_text + std::string(split->path);
        if (split->query) out += "?" + std::string(*split->query);
        return out;
    }
    const std::size_t question = reference.find('?');
    const std::string_view path_part = reference.substr(0, question);
    std::string path;
    if (path_part.starts_with('/')) {
        path = path_part;
    } else {
        // A relative path replaces everything after the last slash of the base path. Base path
        // "/a/b" with "c/../d" gives "/a/c/../d", which normalises to "/a/d".
        path = split->path.substr(0, split->path.rfind('/') + 1);
        path += path_part;
    }
    // origin_text keeps the host as typed, unlike origin, which lowers it.
    std::string out = origin_text + normalised(path);
    if (question != std::string_view::npos) out += std::string(reference.substr(question));
    return out;
}

}  // namespace velmora::launch::web_address
