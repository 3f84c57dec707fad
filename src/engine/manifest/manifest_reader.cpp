// Reads the manifest document with nlohmann/json's SAX interface, so that the
// reader can describe a problem by the record it occurred in and the exact
// line and column, and so that duplicate members (which a DOM would silently
// merge) can be told apart from repeated package keys (which are allowed).
#include "base/text.h"
#include "engine/manifest/manifest.h"
#include "engine/manifest/utc_time.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace linux_setup {
namespace {

// Walks the body byte by byte for the JSON lexer and remembers how far it
// got, because SAX events carry no position of their own.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // Both iterators are built with the body's first byte as `begin`, so `consumed` is always an
    // offset from the start of the body, and the handler reads it through its reference at each
    // event.
    CountingIterator(const char* at, const char* begin, std::size_t* consumed)
        : at_(at), begin_(begin), consumed_(consumed) {}

    reference operator*() const { return *at_; }
    // The counter is rewritten after every step, so it holds how many bytes the lexer has moved
    // past; after reading the opening "{" it is 1.
    CountingIterator& operator++() {
        ++at_;
        *consumed_ = static_cast<std::size_t>(at_ - begin_);
        return *this;
    }
    // The copy is taken before the step; the counter is updated only through the prefix form.
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    // Only positions are compared, so `first` equals `last` exactly when the lexer reaches the end
    // of the body.
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

private:
    const char* at_ = nullptr;
    const char* begin_ = nullptr;
    std::size_t* consumed_ = nullptr;
};

// " at line L column C" for the byte at `index` (both counted from 1; an
// index at the end of the body names the place just after the last byte).
std::string position_suffix(std::string_view body, std::size_t index) {
    // The index is clamped, so a position past the end names the place just after the last byte.
    if (index > body.size())
        index = body.size();
    std::size_t line = 1;
    std::size_t line_start = 0;
    // Only '\n' starts a new line, and the column is counted from the byte after the last one. For
    // the body "{\n  x" and index 4, the line is 2, line_start is 2 and the column is 3.
    for (std::size_t i = 0; i < index; ++i) {
        if (body[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start + 1);
}

// nlohmann's own text starts with an exception id and its own position; keep
// only the description so that the position is given once, in our format.
std::string syntax_description(const std::string& what) {
    std::string_view text = what;
    // Everything up to and including the first ": " after "parse error" is dropped. A text that
    // lacks either part is kept whole.
    std::size_t at = text.find("parse error");
    if (at != std::string_view::npos) {
        std::size_t colon = text.find(": ", at);
        if (colon != std::string_view::npos)
            return std::string(text.substr(colon + 2));
    }
    return std::string(text);
}

// Which value the document's shape expects next.
enum class Slot {
    Manifest,
    Version,
    Packages,
    Expires,
    Mirrors,
    Mirror,
    Entry,
    File,
    Size,
    Sha256,
    Ignored
};

// The manifest and an entry may also be written as arrays of their fields in order: (version,
// packages) and (file, size, sha256).
enum class FrameType {
    ManifestObject,
    ManifestArray,
    PackagesObject,
    MirrorsArray,
    EntryObject,
    EntryArray,
    Ignored
};

// One frame per open container, kept on the handler's stack with the innermost last.
struct Frame {
    FrameType type;
    std::size_t index = 0;        // array form: position of the next element
    unsigned seen = 0;            // object form: bit per known member read so far
    Slot pending = Slot::Ignored; // object form: slot of the value after the last key
    std::string package_key{};    // packages: key of the entry being read
};

// Manifest bits and entry bits share values, because a frame's `seen` only ever holds the bits of
// its own kind.
constexpr unsigned kVersionBit = 1;
constexpr unsigned kPackagesBit = 2;
constexpr unsigned kExpiresBit = 4;
constexpr unsigned kMirrorsBit = 8;
constexpr unsigned kFileBit = 1;
constexpr unsigned kSizeBit = 2;
constexpr unsigned kSha256Bit = 4;

// The type word used after "expected" in error texts. Every string-valued slot falls through to "a
// string".
std::string expectation(Slot slot) {
    switch (slot) {
    case Slot::Manifest:
        return "struct Manifest";
    case Slot::Entry:
        return "struct PackageEntry";
    case Slot::Packages:
        return "a map";
    case Slot::Mirrors:
        return "a sequence";
    case Slot::Size:
        return "u64";
    case Slot::Version:
    case Slot::Expires:
    case Slot::Mirror:
    case Slot::File:
    case Slot::Sha256:
    case Slot::Ignored:
        break;
    }
    return "a string";
}

// The SAX events of nlohmann's parser are handled here, one method per event. Returning false
// stops the parse, with `error_` already set by failure() or parse_error().
class ManifestHandler {
public:
    using number_integer_t = nlohmann::json::number_integer_t;
    using number_unsigned_t = nlohmann::json::number_unsigned_t;
    using number_float_t = nlohmann::json::number_float_t;
    using string_t = nlohmann::json::string_t;
    using binary_t = nlohmann::json::binary_t;

    // `consumed` must outlive the handler; CountingIterator keeps it up to date while sax_parse
    // runs.
    ManifestHandler(std::string_view body, const std::size_t& consumed)
        : body_(body), consumed_(consumed) {}

    // This holds a complete manifest only after sax_parse has returned true.
    Manifest& manifest() { return manifest_; }
    const std::string& error() const { return error_; }

    // Only sha256 accepts null, which leaves the entry without a digest. Any other known field
    // rejects null as the wrong type.
    bool null() {
        Slot slot;
        if (!next_slot(slot))
            return false;
        if (slot == Slot::Sha256) {
            entry_.sha256.reset();
            return true;
        }
        return scalar(slot, "null");
    }

    bool boolean(bool value) {
        Slot slot;
        if (!next_slot(slot))
            return false;
        return scalar(slot, std::string("boolean `") + (value ? "true" : "false") + "`");
    }

    // The position is fixed before next_slot, so even a "trailing characters" failure is placed on
    // the number. Negative values arrive here, which is why the size rejects them: -1 gives
    // "invalid value: integer `-1`, expected u64".
    bool number_integer(number_integer_t value) {
        NumberEvent number(*this);
        Slot slot;
        if (!next_slot(slot))
            return false;
        if (slot == Slot::Size) {
            if (value < 0)
                return failure("invalid value: integer `" + std::to_string(value) +
                               "`, expected u64");
            entry_.size = static_cast<std::uint64_t>(value);
            return true;
        }
        return scalar(slot, "integer `" + std::to_string(value) + "`");
    }

    // Non-negative integers arrive here, up to the largest u64.
    bool number_unsigned(number_unsigned_t value) {
        NumberEvent number(*this);
        Slot slot;
        if (!next_slot(slot))
            return false;
        if (slot == Slot::Size) {
            entry_.size = value;
            return true;
        }
        return scalar(slot, "integer `" + std::to_string(value) + "`");
    }

    // No known field accepts a float, not even the size: "1.0" is refused as the wrong type.
    bool number_float(number_float_t, const string_t& text) {
        NumberEvent number(*this);
        Slot slot;
        if (!next_slot(slot))
            return false;
        return scalar(slot, "floating point `" + text + "`");
    }

    bool string(string_t& value) {
        Slot slot;
        if (!next_slot(slot))
            return false;
        switch (slot) {
        case Slot::Version:
            manifest_.version = std::move(value);
            return true;
        case Slot::File:
            entry_.file = std::move(value);
            return true;
        case Slot::Sha256:
            entry_.sha256 = std::move(value);
            return true;
        case Slot::Expires:
            // parse_utc_time gives no value for text it cannot read, and that is turned into the
            // failure below; `value` was not moved, so it can still be quoted.
            manifest_.expires = parse_utc_time(value);
            if (!manifest_.expires)
                return failure("invalid value: string \"" + value +
                               "\", expected a UTC time such as \"2027-01-31T00:00:00Z\"");
            return true;
        case Slot::Mirror:
            // Each mirror is checked on its own, so the failure names the first bad URL.
            if (!is_mirror_url(value))
                return failure("invalid value: string \"" + value +
                               "\", expected an absolute HTTPS URL with a host");
            manifest_.mirrors.push_back(std::move(value));
            return true;
        default:
            return scalar(slot, "string \"" + value + "\"");
        }
    }

    // JSON text input produces no binary values; a binary value is treated like any other wrong
    // type.
    bool binary(binary_t&) {
        Slot slot;
        if (!next_slot(slot))
            return false;
        return scalar(slot, "byte array");
    }

    bool start_object(std::size_t) {
        Slot slot;
        if (!next_slot(slot))
            return false;
        switch (slot) {
        case Slot::Manifest:
            stack_.push_back({FrameType::ManifestObject});
            return true;
        case Slot::Packages:
            stack_.push_back({FrameType::PackagesObject});
            return true;
        case Slot::Entry:
            // The entry is reset when it opens, so fields left over from the previous entry cannot
            // leak into this one.
            entry_ = PackageEntry{};
            stack_.push_back({FrameType::EntryObject});
            return true;
        case Slot::Ignored:
            stack_.push_back({FrameType::Ignored});
            return true;
        default:
            return invalid_type(slot, "map");
        }
    }

    bool start_array(std::size_t) {
        Slot slot;
        if (!next_slot(slot))
            return false;
        switch (slot) {
        case Slot::Manifest:
            stack_.push_back({FrameType::ManifestArray});
            return true;
        case Slot::Mirrors:
            stack_.push_back({FrameType::MirrorsArray});
            return true;
        case Slot::Entry:
            entry_ = PackageEntry{};
            stack_.push_back({FrameType::EntryArray});
            return true;
        case Slot::Ignored:
            stack_.push_back({FrameType::Ignored});
            return true;
        default:
            return invalid_type(slot, "sequence");
        }
    }

    // Keys inside ignored containers and manifest arrays are accepted without effect.
    bool key(string_t& name) {
        Frame& frame = stack_.back();
        switch (frame.type) {
        case FrameType::ManifestObject:
            if (name == "version")
                return member(frame, kVersionBit, Slot::Version, name);
            if (name == "packages")
                return member(frame, kPackagesBit, Slot::Packages, name);
            if (name == "expires")
                return member(frame, kExpiresBit, Slot::Expires, name);
            if (name == "mirrors")
                return member(frame, kMirrorsBit, Slot::Mirrors, name);
            // An unknown member sets no bit, so unknown keys may repeat and their values are
            // skipped.
            frame.pending = Slot::Ignored;
            return true;
        case FrameType::EntryObject:
            if (name == "file")
                return member(frame, kFileBit, Slot::File, name);
            if (name == "size")
                return member(frame, kSizeBit, Slot::Size, name);
            if (name == "sha256")
                return member(frame, kSha256Bit, Slot::Sha256, name);
            frame.pending = Slot::Ignored;
            return true;
        case FrameType::PackagesObject:
            // Keys under "packages" are not checked for repeats; commit_entry lets the later entry
            // win.
            frame.package_key = std::move(name);
            return true;
        default:
            return true;
        }
    }

    bool end_object() {
        // The frame is moved out and popped before checking, so that commit_entry finds the
        // enclosing packages frame, with its key, at the top of the stack.
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        switch (frame.type) {
        case FrameType::ManifestObject:
            // Required fields are checked when the object closes, so the error points at its
            // closing brace; sha256, expires and mirrors may be absent.
            if (!(frame.seen & kVersionBit))
                return failure("missing field `version`");
            if (!(frame.seen & kPackagesBit))
                return failure("missing field `packages`");
            return true;
        case FrameType::EntryObject:
            if (!(frame.seen & kFileBit))
                return failure("missing field `file`");
            if (!(frame.seen & kSizeBit))
                return failure("missing field `size`");
            commit_entry();
            return true;
        default:
            return true;
        }
    }

    bool end_array() {
        Frame frame = std::move(stack_.back());
        stack_.pop_back();
        switch (frame.type) {
        case FrameType::ManifestArray:
            // Missing elements are found here, while extra ones are refused earlier by next_slot.
            // In array form sha256 is required: ["a.deb", 10] fails with "invalid length 2".
            if (frame.index < 2)
                return failure("invalid length " + std::to_string(frame.index) +
                               ", expected struct Manifest with 2 elements");
            return true;
        case FrameType::EntryArray:
            if (frame.index < 3)
                return failure("invalid length " + std::to_string(frame.index) +
                               ", expected struct PackageEntry with 3 elements");
            commit_entry();
            return true;
        default:
            return true;
        }
    }

    // This is called for lexer and syntax errors; it overwrites `error_` and stops the parse.
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& problem) {
        // `position` counts the offending byte itself (or one past the end).
        error_ = syntax_description(problem.what()) +
                 position_suffix(body_, position == 0 ? 0 : position - 1);
        return false;
    }

private:
    // Decides what the next value is for, advancing array positions.
    bool next_slot(Slot& slot) {
        // An empty stack means the value is the document's top-level value.
        if (stack_.empty()) {
            slot = Slot::Manifest;
            return true;
        }
        Frame& frame = stack_.back();
        switch (frame.type) {
        case FrameType::ManifestObject:
        case FrameType::EntryObject:
            // In an object, a value always follows key(), which has set `pending` for it.
            slot = frame.pending;
            return true;
        // Every value inside "packages" is read as an entry.
        case FrameType::PackagesObject:
            slot = Slot::Entry;
            return true;
        case FrameType::MirrorsArray:
            slot = Slot::Mirror;
            return true;
        case FrameType::Ignored:
            slot = Slot::Ignored;
            return true;
        case FrameType::ManifestArray: {
            // The index picks the field by position; a third element is refused as "trailing
            // characters".
            static constexpr Slot kOrder[] = {Slot::Version, Slot::Packages};
            if (frame.index >= std::size(kOrder))
                return failure("trailing characters");
            slot = kOrder[frame.index++];
            return true;
        }
        case FrameType::EntryArray: {
            static constexpr Slot kOrder[] = {Slot::File, Slot::Size, Slot::Sha256};
            if (frame.index >= std::size(kOrder))
                return failure("trailing characters");
            slot = kOrder[frame.index++];
            return true;
        }
        }
        // Reached only by a FrameType value outside its enumerators.
        return failure("unexpected value");
    }

    // Each known member may appear once. A second "version" fails with "duplicate field
    // `version`", placed at that key.
    bool member(Frame& frame, unsigned bit, Slot slot, const std::string& name) {
        if (frame.seen & bit)
            return failure("duplicate field `" + name + "`");
        frame.seen |= bit;
        frame.pending = slot;
        return true;
    }

    bool scalar(Slot slot, const std::string& unexpected) {
        if (slot == Slot::Ignored)
            return true;
        return invalid_type(slot, unexpected);
    }

    bool invalid_type(Slot slot, const std::string& unexpected) {
        return failure("invalid type: " + unexpected + ", expected " + expectation(slot));
    }

    // A later entry under the same package key replaces the earlier one.
    void commit_entry() {
        // This relies on the entry's frame having been popped, so that back() is the packages
        // frame. entry_ is reset afterwards because a moved-from entry holds unspecified contents.
        manifest_.packages.insert_or_assign(stack_.back().package_key, std::move(entry_));
        entry_ = PackageEntry{};
    }

    // The lexer only knows a number has ended once it has read the character
    // after it; a problem with the number is placed on its last digit.
    class NumberEvent {
    public:
        // In `{"size":12}` the lexer stops after reading "}", so `consumed` is 11. Index 10 holds
        // "}", which is not a number character, so the index becomes 9, the "2". A number at the
        // very end keeps index size-1.
        explicit NumberEvent(ManifestHandler& handler) : handler_(handler) {
            std::size_t index = handler.consumed_ == 0 ? 0 : handler.consumed_ - 1;
            if (index > 0 && index < handler.body_.size() &&
                std::string_view("0123456789+-.eE").find(handler.body_[index]) ==
                    std::string_view::npos)
                --index;
            handler.number_end_ = index;
        }
        NumberEvent(const NumberEvent&) = delete;
        NumberEvent& operator=(const NumberEvent&) = delete;
        // Clearing this on exit means failures outside a number fall back to the lexer's position.
        ~NumberEvent() { handler_.number_end_.reset(); }

    private:
        ManifestHandler& handler_;
    };

    bool failure(std::string description) {
        // Always returns false, so callers can write `return failure(...)`.
        std::size_t index = number_end_ ? *number_end_ : consumed_ == 0 ? 0 : consumed_ - 1;
        error_ = std::move(description) + position_suffix(body_, index);
        return false;
    }

    std::string_view body_;
    const std::size_t& consumed_;
    std::optional<std::size_t> number_end_; // while a number is handled: its last byte
    // The containers still open, innermost last.
    std::vector<Frame> stack_;
    Manifest manifest_;
    // Only one entry is built at a time; entries cannot nest.
    PackageEntry entry_;
    std::string error_;
};

} // namespace

base::Result<Manifest, std::string> parse_manifest(std::string_view body) {
    std::size_t consumed = 0;
    ManifestHandler handler(body, consumed);
    const char* begin = body.data();
    CountingIterator first(begin, begin, &consumed);
    CountingIterator last(begin + body.size(), begin, &consumed);
    bool parsed =
        nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json,
                                  /*strict=*/true);
    // The JSON reader quotes the bytes it stopped at, which need not be
    // UTF-8; the text goes to the page as the failure's details.
    if (!parsed)
        return base::fail("Failed to read JSON: " + base::to_valid_utf8(handler.error()));
    // The handler is not used after this, so its manifest is moved out.
    return std::move(handler.manifest());
}

} // namespace linux_setup
