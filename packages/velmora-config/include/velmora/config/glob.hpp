#pragma once
// Globs over relative paths: `?` and `*` stay inside one component, `**` crosses components
// where it stands as a whole component, `[...]` classes, `{a,b}` alternatives and backslash
// escapes. A glob matches a path whole, byte by byte; letter case counts.
#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velmora/result.hpp"

namespace velmora::config {

struct GlobError {
    std::string glob;    // as written, without an omit pattern's "!"
    std::string reason;  // "unclosed character class; missing ']'", ...

    // "error parsing glob '{glob}': {reason}"
    std::string message() const;
    bool operator==(const GlobError&) const = default;
};

class Glob {
public:
    static Result<Glob, GlobError> compile(std::string_view glob);

    bool matches(std::string_view path) const;
    const std::string& text() const { return text_; }

    // The most steps a compiled glob may have; longer globs are refused.
    static constexpr std::size_t max_steps = 1 << 16;

    // One instruction of the compiled automaton: take a byte from `bytes` and go on with the
    // next step, fork to `to` and `also`, jump to `to`, or accept.
    struct Step {
        enum class Op { take, fork, jump, accept };
        Op op = Op::accept;
        std::bitset<256> bytes;
        std::size_t to = 0;
        std::size_t also = 0;
    };

private:
    Glob(std::string text, std::vector<Step> steps);
    bool matches_by_walking(std::string_view path) const;

    std::string text_;
    std::vector<Step> steps_;
    // For a glob of at most 64 steps, the automaton as bit sets of steps, so a match takes a few
    // word operations a byte: for each step, the steps it reaches without taking a byte (from
    // the step after it for a take); for each byte, the take steps that take it. Empty otherwise.
    std::vector<std::uint64_t> reached_after_;
    std::vector<std::uint64_t> taking_;
    std::uint64_t start_ = 0, accepting_ = 0;
};

}  // namespace velmora::config
