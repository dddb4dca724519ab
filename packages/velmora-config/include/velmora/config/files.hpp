#pragma once
// The `files` section: which paths under the home directory the file index leaves out.
#include <string>
#include <string_view>
#include <vector>

#include "velmora/config/glob.hpp"
#include "velmora/result.hpp"

namespace velmora::config {

// One compiled omit pattern: the glob after a leading "!", and whether there was one.
struct Rule {
    Glob matcher;
    bool negated = false;
};

// The compiled `files.omit` patterns. The last pattern that matches a path decides; a pattern
// that begins with "!" takes the path back in.
class Omit {
public:
    // The default: leave out every path whose last component begins with ".".
    Omit();

    // Fails with the error of the first pattern that does not compile.
    static Result<Omit, GlobError> compile(std::vector<std::string> patterns);

    // `path` is relative to the home directory, components separated by "/". A path that is
    // not UTF-8 is never left out.
    bool omits(std::string_view path) const;

    // The patterns exactly as written, "!" included.
    const std::vector<std::string>& patterns() const { return patterns_; }
    const std::vector<Rule>& rules() const { return rules_; }

    // Two lists of patterns that read alike compile alike.
    bool operator==(const Omit& other) const { return patterns_ == other.patterns_; }

private:
    Omit(std::vector<std::string> patterns, std::vector<Rule> rules)
        : patterns_(std::move(patterns)), rules_(std::move(rules)) {}

    std::vector<std::string> patterns_;
    std::vector<Rule> rules_;
};

struct FilesConfig {
    Omit omit;

    bool operator==(const FilesConfig&) const = default;

};

}  // namespace velmora::config

