// The manifest reader and package selection, on any body the server (or
// someone between it and us) could send.
//
// The reader is a hand-written SAX handler; its answers are compared with a
// plain reading of the same body through nlohmann's DOM, which cannot see
// duplicate members but is otherwise the document's rules written the
// obvious way.
#include "engine/manifest/manifest.h"
#include "engine/manifest/utc_time.h"
#include "fuzz_support.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

using linux_setup::Manifest;
using linux_setup::PackageEntry;
using linux_setup::PackageFormat;
using nlohmann::json;

namespace {

// An entry is an object with "file" and "size" and an optional "sha256", or an array of exactly
// three in that order. The file must be a string, the size a non-negative integer, and the digest
// a string or null; null leaves `sha256` unset. So ["a.deb", 5, null] gives file "a.deb" and size
// 5, while ["a.deb", -1, null] is refused.
std::optional<PackageEntry> entry_from_dom(const json& value) {
    const json *file, *size, *sha256 = nullptr;
    if (value.is_object()) {
        if (!value.contains("file") || !value.contains("size"))
            return std::nullopt;
        file = &value["file"];
        size = &value["size"];
        if (value.contains("sha256"))
            sha256 = &value["sha256"];
    } else if (value.is_array() && value.size() == 3) {
        file = &value[0];
        size = &value[1];
        sha256 = &value[2];
    } else {
        return std::nullopt;
    }
    if (!file->is_string())
        return std::nullopt;
    PackageEntry entry;
    entry.file = file->get<std::string>();
    // nlohmann stores non-negative integers as unsigned and negative ones as signed; the signed
    // branch is kept for any that arrive signed. A float such as 5.0 passes neither test and is
    // refused.
    if (size->is_number_unsigned())
        entry.size = size->get<std::uint64_t>();
    else if (size->is_number_integer() && size->get<std::int64_t>() >= 0)
        entry.size = static_cast<std::uint64_t>(size->get<std::int64_t>());
    else
        return std::nullopt;
    if (sha256 != nullptr && sha256->is_string())
        entry.sha256 = sha256->get<std::string>();
    else if (sha256 != nullptr && !sha256->is_null())
        return std::nullopt;
    return entry;
}

std::optional<Manifest> manifest_from_dom(std::string_view body) {
    // With exceptions off, invalid JSON yields a discarded value that is neither an object nor an
    // array, so it ends in the last branch below and nothing is returned.
    const json document = json::parse(body.begin(), body.end(), nullptr, false);
    const json *version, *packages, *expires = nullptr, *mirrors = nullptr;
    // Besides the object form, a two-element array [version, packages] is read; it carries no
    // expiry and no mirrors.
    if (document.is_object()) {
        if (!document.contains("version") || !document.contains("packages"))
            return std::nullopt;
        version = &document["version"];
        packages = &document["packages"];
        if (document.contains("expires"))
            expires = &document["expires"];
        if (document.contains("mirrors"))
            mirrors = &document["mirrors"];
    } else if (document.is_array() && document.size() == 2) {
        version = &document[0];
        packages = &document[1];
    } else {
        return std::nullopt;
    }
    // Packages must be an object in both forms, keyed by the name each entry is filed under.
    if (!version->is_string() || !packages->is_object())
        return std::nullopt;
    Manifest manifest;
    manifest.version = version->get<std::string>();
    if (expires != nullptr) {
        if (!expires->is_string())
            return std::nullopt;
        manifest.expires = linux_setup::parse_utc_time(expires->get<std::string>());
        if (!manifest.expires)
            return std::nullopt;
        // One spelling per instant: the time reads back as it was written.
        fuzz::check(linux_setup::format_utc_time(*manifest.expires) == expires->get<std::string>(),
                    "an accepted expiry time is written back as it was read");
    }
    if (mirrors != nullptr) {
        if (!mirrors->is_array())
            return std::nullopt;
        // One mirror that is not a string or fails is_mirror_url refuses the whole manifest, not
        // only that mirror.
        for (const json& mirror : *mirrors) {
            if (!mirror.is_string() || !linux_setup::is_mirror_url(mirror.get<std::string>()))
                return std::nullopt;
            manifest.mirrors.push_back(mirror.get<std::string>());
        }
    }
    // Likewise, a single bad package entry refuses the whole manifest.
    for (const auto& [key, value] : packages->items()) {
        auto entry = entry_from_dom(value);
        if (!entry)
            return std::nullopt;
        manifest.packages.emplace(key, std::move(*entry));
    }
    return manifest;
}

// Whether some object of the document names a member twice: the DOM keeps
// only the last, so only then may the two readings differ.
class DuplicateFinder : public nlohmann::json_sax<json> {
public:
    // Set by the first repeated name anywhere and never cleared again.
    bool found = false;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // One name set per open object; arrays push one too, so every end pops what its start pushed
    // and `names_.back()` is always the innermost container when a key arrives.
    bool start_object(std::size_t) override {
        names_.emplace_back();
        return true;
    }
    bool key(string_t& name) override {
        // insert reports false when the name is already in this object; the same name in different
        // objects, as in {"a":{"a":1}}, is no repeat.
        found = found || !names_.back().insert(name).second;
        return true;
    }
    bool end_object() override {
        names_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        names_.emplace_back();
        return true;
    }
    bool end_array() override {
        names_.pop_back();
        return true;
    }
    // Returning false stops the parse at its first error; `found` keeps whatever was seen before
    // it.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::vector<std::set<std::string>> names_;
};

bool has_repeated_member(std::string_view body) {
    DuplicateFinder finder;
    json::sax_parse(body.begin(), body.end(), &finder);
    return finder.found;
}

// The error's " at line L column C" must name a place inside the body (or
// just after its last byte).
void check_position(std::string_view body, std::string_view error) {
    // The last occurrence is taken, so earlier words of the message cannot be mistaken for the
    // position.
    const std::size_t at = error.rfind(" at line ");
    fuzz::check(at != std::string_view::npos, "an error names a line and column", error);
    // Nine is the length of " at line ".
    std::string_view rest = error.substr(at + 9);
    std::size_t line = 0;
    std::size_t column = 0;
    const char* const rest_end = rest.data() + rest.size();
    auto [after_line, line_error] = std::from_chars(rest.data(), rest_end, line);
    fuzz::check(line_error == std::errc() &&
                    std::string_view(after_line, rest_end - after_line).starts_with(" column "),
                "the position reads \"at line L column C\"", error);
    // Eight skips " column " before the column number.
    auto [end, column_error] = std::from_chars(after_line + 8, rest_end, column);
    fuzz::check(column_error == std::errc() && end == rest_end, "the error ends with its column",
                error);

    fuzz::check(line >= 1 && column >= 1, "line and column count from 1", error);
    std::size_t line_start = 0;
    for (std::size_t i = 1; i < line; ++i) {
        line_start = body.find('\n', line_start);
        fuzz::check(line_start != std::string_view::npos, "the error's line is in the body", error);
        ++line_start;
    }
    std::size_t line_end = body.find('\n', line_start);
    if (line_end == std::string_view::npos)
        line_end = body.size();
    fuzz::check(column <= line_end - line_start + 1, "the error's column is in its line", error);
}

bool is_allowed_file_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.' || c == '_';
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A mirror gets a package file name put after it and becomes a request:
// it must stay an HTTPS URL of the host it names, with nothing that could
// turn the file name into a query, a fragment or another host.
void check_mirrors(const Manifest& manifest) {
    for (const std::string& mirror : manifest.mirrors) {
        // A sample file name shows what a real request would look like.
        const std::string url = linux_setup::mirror_package_url(mirror, "a.deb");
        fuzz::check(url.starts_with("https://") && url.size() > 8 && url[8] != '/' &&
                        url.ends_with("/a.deb"),
                    "a mirror's package URL is HTTPS with a host and ends in the file", url);
        fuzz::check(std::none_of(url.begin(), url.end(),
                                 [](char c) {
                                     // Any byte up to space covers control bytes and space itself;
                                     // from 0x7F up covers DEL and every non-ASCII byte.
                                     return c == '?' || c == '#' || c == '@' || c == '\\' ||
                                            static_cast<unsigned char>(c) <= ' ' ||
                                            static_cast<unsigned char>(c) >= 0x7f;
                                 }),
                    "a mirror's package URL has no query, fragment, user or odd byte", url);
    }
}

void check_selection(const Manifest& manifest) {
    // All four formats are tried whether or not the manifest lists them, so both failure texts are
    // reached.
    for (PackageFormat format :
         {PackageFormat::Deb, PackageFormat::Rpm, PackageFormat::Arch, PackageFormat::AppImage}) {
        const std::string key(linux_setup::manifest_key(format));
        const auto selected = linux_setup::select_package(manifest, format);
        const auto listed = manifest.packages.find(key);
        // A format that is not listed must fail as unpublished; one that is listed but refused
        // must fail as damaged, and no other text is allowed.
        if (!selected) {
            fuzz::check(listed == manifest.packages.end()
                            ? selected.error() == "package " + key + " is not published"
                            : selected.error() == "installer manifest is damaged",
                        "selection fails with one of its two texts", selected.error());
            continue;
        }
        fuzz::check(listed != manifest.packages.end() && *selected == listed->second,
                    "selection returns the format's own entry", key);
        const std::string& file = selected->file;
        fuzz::check(!file.empty() &&
                        std::all_of(file.begin(), file.end(), is_allowed_file_character),
                    "a selected file name holds only allowed characters", file);
        fuzz::check(file != "." && file != "..", "a selected file name is never a directory link",
                    file);
        // The plain reading allows a null digest, but selection may succeed only when a full
        // 64-digit digest is present.
        fuzz::check(
            selected->sha256 && selected->sha256->size() == 64 &&
                std::all_of(selected->sha256->begin(), selected->sha256->end(), is_hex_digit),
            "a selected digest is 64 hex digits", selected->sha256.value_or("(none)"));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body = fuzz::as_text(data, size);
    const auto manifest = linux_setup::parse_manifest(body);
    // The reference is built on every input, so its expiry round-trip check runs even when the
    // reader refuses the body.
    const auto reference = manifest_from_dom(body);

    if (manifest) {
        fuzz::check(json::accept(body.begin(), body.end()), "an accepted body is valid JSON");
        // Both readings must then agree field by field, through the types' equality.
        fuzz::check(reference && *reference == *manifest,
                    "an accepted body reads the same as the plain reading of its JSON");
        check_selection(*manifest);
        check_mirrors(*manifest);
        return 0;
    }

    // From here on the reader refused the body, and its error text is examined.
    const std::string& error = manifest.error();
    fuzz::check(error.starts_with("Failed to read JSON: "),
                "an error starts with \"Failed to read JSON: \"", error);
    // The position must point inside the body whatever the kind of error.
    check_position(body, error);
    // Only a repeated member can tell the two readings apart.
    fuzz::check(!reference || has_repeated_member(body),
                "a body the plain reading accepts is refused only for a repeated member", error);
    return 0;
}
