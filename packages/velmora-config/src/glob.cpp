#include "velmora/config/glob.hpp"

#include <algorithm>
#include <bit>
#include <optional>
#include <type_traits>
#include <vector>

#include "velmora/utf8.hpp"

namespace velmora::config {
namespace {

using Bytes = std::bitset<256>;
using Step = Glob::Step;

Bytes all_bytes() { return Bytes{}.set(); }

Bytes one_byte(unsigned char b) {
    Bytes bytes;
    bytes.set(b);
    return bytes;
}

Bytes all_but_separator() { return all_bytes().reset('/'); }

// One element of a parsed glob.
struct Token {
    enum class Kind {
        bytes,         // one byte out of `bytes`
        star,          // any run of bytes other than "/"
        any_path,      // "**" as the whole glob
        leading_dirs,  // "**/" at the start: nothing, or anything that ends in "/"
        trailing,      // "/**" at the end: "/" and anything after it
        middle_dirs,   // "/**/": "/" alone, or "/" ... "/"
        alternatives,  // "{a,b}"
    };
    Kind kind = Kind::bytes;
    Bytes bytes;
    bool separator = false;  // a "/" written as itself, which "**" may join with
    std::vector<std::vector<Token>> alternatives;
};

Token bytes_token(Bytes bytes) { return Token{Token::Kind::bytes, bytes}; }
Token kind_token(Token::Kind kind) { return Token{kind}; }

std::string encoded(char32_t c) {
    std::string out;
    utf8::append(out, c);
    return out;
}

// Adds every byte of the UTF-8 forms of the characters first to last.
void add_range(Bytes& bytes, char32_t first, char32_t last) {
    for (char32_t c = first; c <= std::min<char32_t>(last, 0x7F); ++c) bytes.set(c);
    if (last < 0x80) return;
    const char32_t from = std::max<char32_t>(first, 0x80);
    // A run of 64 characters passes every continuation byte in the last place, so past that
    // only the lead bytes still differ; they grow with the character and skip none in between.
    char32_t c = from;
    for (int seen = 0; c <= last && seen < 200; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xDFFF;
            continue;
        }
        for (unsigned char b : encoded(c)) bytes.set(b);
        ++seen;
    }
    if (c > last) return;
    for (unsigned b = 0x80; b <= 0xBF; ++b) bytes.set(b);
    const auto lead = [](char32_t ch) { return static_cast<unsigned char>(encoded(ch)[0]); };
    for (unsigned b = lead(from); b <= lead(last); ++b) bytes.set(b);
}

class Parser {
public:
    explicit Parser(std::string_view glob) : glob_(glob) {}

    Result<std::vector<Token>, std::string> parse() {
        while (at_ < glob_.size()) {
            const char c = glob_[at_];
            std::optional<std::string> failure;
            switch (c) {
                case '?':
                    current().push_back(bytes_token(all_but_separator()));
                    ++at_;
                    break;
                case '*': star(); break;
                case '[': failure = char_class(); break;
                case '{':
                    if (in_group_) return fail(std::string("nested alternate groups are not allowed"));
                    in_group_ = true;
                    ++at_;
                    break;
                case ',':
                    if (in_group_) {
                        alternatives_.push_back(std::move(alternative_));
                        alternative_.clear();
                    } else {
                        current().push_back(bytes_token(one_byte(',')));
                    }
                    ++at_;
                    break;
                case '}': failure = close_group(); break;
                case '\\': failure = escaped(); break;
                case '/': {
                    Token slash = bytes_token(one_byte('/'));
                    slash.separator = true;
                    current().push_back(slash);
                    ++at_;
                    break;
                }
                default:
                    current().push_back(bytes_token(one_byte(static_cast<unsigned char>(c))));
                    ++at_;
            }
            if (failure) return fail(std::move(*failure));
        }
        if (in_group_) {
            return fail(std::string("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"));
        }
        return std::move(top_);
    }

private:
    std::vector<Token>& current() { return in_group_ ? alternative_ : top_; }

    void star() {
        const std::size_t start = at_++;
        if (at_ >= glob_.size() || glob_[at_] != '*') {
            current().push_back(kind_token(Token::Kind::star));
            return;
        }
        ++at_;
        auto& tokens = current();
        const bool at_start = start == 0;
        const bool at_end = at_ == glob_.size();
        const bool before_separator = !at_end && glob_[at_] == '/';
        const bool after_separator = !tokens.empty() && tokens.back().separator;
        if (at_start && at_end) {
            tokens.push_back(kind_token(Token::Kind::any_path));
        } else if (at_start && before_separator) {
            ++at_;
            tokens.push_back(kind_token(Token::Kind::leading_dirs));
        } else if (after_separator && at_end) {
            tokens.pop_back();
            tokens.push_back(kind_token(Token::Kind::trailing));
        } else if (after_separator && before_separator) {
            tokens.pop_back();
            ++at_;
            tokens.push_back(kind_token(Token::Kind::middle_dirs));
        } else {
            tokens.push_back(kind_token(Token::Kind::star));
        }
    }

    std::optional<std::string> char_class() {
        static const std::string unclosed = "unclosed character class; missing ']'";
        ++at_;
        bool negated = false;
        if (at_ < glob_.size() && (glob_[at_] == '!' || glob_[at_] == '^')) {
            negated = true;
            ++at_;
        }
        Bytes members;
        bool first = true;
        // The last member, which a following '-' makes a range's start; `no_start` past a range
        // or a byte that is not UTF-8.
        constexpr char32_t no_start = 0x110000;
        char32_t range_start = no_start;
        while (true) {
            if (at_ >= glob_.size()) return unclosed;
            const auto decoded = utf8::decode(glob_, at_);
            if (!decoded.valid) {
                // Bytes that are not UTF-8 stand for themselves.
                for (std::size_t k = 0; k < decoded.length; ++k) {
                    members.set(static_cast<unsigned char>(glob_[at_ + k]));
                }
                at_ += decoded.length;
                first = false;
                range_start = no_start;
                continue;
            }
            const char32_t c = decoded.code_point;
            if (c == ']' && !first) {
                ++at_;
                break;
            }
            if (c == '-' && range_start != no_start && at_ + 1 < glob_.size() && glob_[at_ + 1] != ']') {
                const auto last = utf8::decode(glob_, at_ + 1);
                if (last.valid) {
                    if (range_start > last.code_point) {
                        return "invalid range; '" + encoded(range_start) + "' > '" +
                               encoded(last.code_point) + "'";
                    }
                    add_range(members, range_start, last.code_point);
                    at_ += 1 + last.length;
                    range_start = no_start;
                    continue;
                }
            }
            add_range(members, c, c);
            range_start = c;
            at_ += decoded.length;
            first = false;
        }
        // A negated class takes any byte it does not name, "/" included.
        current().push_back(bytes_token(negated ? ~members : members));
        return std::nullopt;
    }

    std::optional<std::string> close_group() {
        if (!in_group_) return "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)";
        alternatives_.push_back(std::move(alternative_));
        alternative_.clear();
        std::erase_if(alternatives_, [](const auto& alternative) { return alternative.empty(); });
        Token group = kind_token(Token::Kind::alternatives);
        group.alternatives = std::move(alternatives_);
        alternatives_.clear();
        in_group_ = false;
        top_.push_back(std::move(group));
        ++at_;
        return std::nullopt;
    }

    std::optional<std::string> escaped() {
        if (at_ + 1 >= glob_.size()) return "dangling '\\'";
        const auto decoded = utf8::decode(glob_, at_ + 1);
        for (std::size_t k = 0; k < decoded.length; ++k) {
            current().push_back(bytes_token(one_byte(static_cast<unsigned char>(glob_[at_ + 1 + k]))));
        }
        at_ += 1 + decoded.length;
        return std::nullopt;
    }

    std::string_view glob_;
    std::size_t at_ = 0;
    std::vector<Token> top_;
    bool in_group_ = false;
    std::vector<std::vector<Token>> alternatives_;
    std::vector<Token> alternative_;
};

// Turns tokens into the steps of an automaton that Glob::matches runs over all its states at
// once, so matching takes time linear in the path for any glob.
class Emitter {
public:
    std::vector<Step> finish(const std::vector<Token>& tokens) {
        sequence(tokens);
        emit({Step::Op::accept});
        return std::move(steps_);
    }

private:
    std::size_t emit(Step step) {
        steps_.push_back(step);
        return steps_.size() - 1;
    }

    void take(Bytes bytes) { emit({Step::Op::take, bytes}); }

    void repeat(Bytes bytes) {
        const std::size_t fork = emit({Step::Op::fork});
        take(bytes);
        emit({Step::Op::jump, {}, fork});
        steps_[fork].to = fork + 1;
        steps_[fork].also = steps_.size();
    }

    void leading_dirs() {
        const std::size_t fork = emit({Step::Op::fork});
        steps_[fork].also = steps_.size();
        repeat(all_bytes());
        take(one_byte('/'));
        steps_[fork].to = steps_.size();
    }

    void sequence(const std::vector<Token>& tokens) {
        for (const auto& token : tokens) {
            switch (token.kind) {
                case Token::Kind::bytes: take(token.bytes); break;
                case Token::Kind::star: repeat(all_but_separator()); break;
                case Token::Kind::any_path: repeat(all_bytes()); break;
                case Token::Kind::leading_dirs: leading_dirs(); break;
                case Token::Kind::trailing:
                    take(one_byte('/'));
                    repeat(all_bytes());
                    break;
                case Token::Kind::middle_dirs:
                    take(one_byte('/'));
                    leading_dirs();
                    break;
                case Token::Kind::alternatives: alternatives(token.alternatives); break;
            }
        }
    }

    void alternatives(const std::vector<std::vector<Token>>& choices) {
        std::vector<std::size_t> exits;
        for (std::size_t i = 0; i < choices.size(); ++i) {
            if (i + 1 == choices.size()) {
                sequence(choices[i]);
                break;
            }
            const std::size_t fork = emit({Step::Op::fork});
            steps_[fork].to = fork + 1;
            sequence(choices[i]);
            exits.push_back(emit({Step::Op::jump}));
            steps_[fork].also = steps_.size();
        }
        for (std::size_t exit : exits) steps_[exit].to = steps_.size();
    }

    std::vector<Step> steps_;
};

// Walks the steps reached from `from` without taking a byte: `first(at)` says whether a step is
// met for the first time, and `reached(at)` gets each take or accept step met.
template <class Steps, class First, class Reached>
void walk_free_steps(const Steps& steps, std::size_t from, std::vector<std::size_t>& pending, First first,
                     Reached reached) {
    pending.push_back(from);
    while (!pending.empty()) {
        const std::size_t at = pending.back();
        pending.pop_back();
        if (!first(at)) continue;
        const auto& step = steps[at];
        using Op = typename std::remove_cvref_t<decltype(step)>::Op;
        switch (step.op) {
            case Op::fork:
                pending.push_back(step.also);
                pending.push_back(step.to);
                break;
            case Op::jump: pending.push_back(step.to); break;
            case Op::take:
            case Op::accept: reached(at); break;
        }
    }
}

}  // namespace

std::string GlobError::message() const { return "error parsing glob '" + glob + "': " + reason; }

Result<Glob, GlobError> Glob::compile(std::string_view glob) {
    const auto too_large = [&] {
        return GlobError{std::string(glob), "the glob compiles to more than " + std::to_string(max_steps) +
                                                " steps, more than the matcher takes"};
    };
    // Every byte of a glob makes at most a handful of steps; refusing long text first keeps
    // a huge pattern from being compiled at all.
    if (glob.size() > max_steps) return fail(too_large());
    auto tokens = Parser(glob).parse();
    if (!tokens) return fail(GlobError{std::string(glob), std::move(tokens.error())});
    auto steps = Emitter().finish(*tokens);
    if (steps.size() > max_steps) return fail(too_large());
    return Glob(std::string(glob), std::move(steps));
}

Glob::Glob(std::string text, std::vector<Step> steps) : text_(std::move(text)), steps_(std::move(steps)) {
    const std::size_t count = steps_.size();
    if (count == 0 || count > 64) return;
    // The take and accept steps reached from `from` without taking a byte.
    std::vector<std::size_t> pending;
    const auto closure = [&](std::size_t from) {
        std::uint64_t reached = 0, seen = 0;
        walk_free_steps(
            steps_, from, pending,
            [&](std::size_t at) {
                if (at >= count || (seen >> at & 1) != 0) return false;
                seen |= std::uint64_t(1) << at;
                return true;
            },
            [&](std::size_t at) { reached |= std::uint64_t(1) << at; });
        return reached;
    };
    reached_after_.assign(count, 0);
    taking_.assign(256, 0);
    start_ = closure(0);
    for (std::size_t at = 0; at < count; ++at) {
        const Step& step = steps_[at];
        if (step.op == Step::Op::accept) accepting_ |= std::uint64_t(1) << at;
        if (step.op != Step::Op::take) continue;
        reached_after_[at] = closure(at + 1);
        for (std::size_t byte = 0; byte < 256; ++byte)
            if (step.bytes.test(byte)) taking_[byte] |= std::uint64_t(1) << at;
    }
}

bool Glob::matches(std::string_view path) const {
    if (reached_after_.empty()) return matches_by_walking(path);
    std::uint64_t now = start_;
    for (const char c : path) {
        std::uint64_t next = 0;
        for (std::uint64_t taken = now & taking_[static_cast<unsigned char>(c)]; taken != 0; taken &= taken - 1)
            next |= reached_after_[static_cast<std::size_t>(std::countr_zero(taken))];
        now = next;
        if (now == 0) return false;
    }
    return (now & accepting_) != 0;
}

bool Glob::matches_by_walking(std::string_view path) const {
    const std::size_t count = steps_.size();
    std::vector<std::size_t> now, next, pending;
    now.reserve(count);
    next.reserve(count);
    std::vector<std::size_t> seen(count, 0);
    std::size_t generation = 1;

    // Adds a step and every step it reaches without taking a byte.
    const auto enter = [&](std::vector<std::size_t>& states, std::size_t start) {
        walk_free_steps(
            steps_, start, pending,
            [&](std::size_t at) {
                if (seen[at] == generation) return false;
                seen[at] = generation;
                return true;
            },
            [&](std::size_t at) { states.push_back(at); });
    };

    enter(now, 0);
    for (const char c : path) {
        ++generation;
        next.clear();
        const auto byte = static_cast<unsigned char>(c);
        for (std::size_t at : now) {
            const Step& step = steps_[at];
            if (step.op == Step::Op::take && step.bytes.test(byte)) enter(next, at + 1);
        }
        std::swap(now, next);
        if (now.empty()) return false;
    }
    return std::any_of(now.begin(), now.end(),
                       [&](std::size_t at) { return steps_[at].op == Step::Op::accept; });
}

}  // namespace velmora::config
