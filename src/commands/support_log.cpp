#include "commands/support_log.h"

#include "base/text.h"
#include "engine/desktop/user_dirs.h"
#include "product.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace setup {
namespace {

using namespace linux_setup;

// `text` on one line of the log: valid UTF-8, with control characters shown
// as \xNN so that no text from outside can start a line of its own.
std::string one_line(std::string_view text) {
    std::string valid = base::to_valid_utf8(text);
    std::string shown;
    shown.reserve(valid.size());
    for (const char c : valid) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
            shown += escaped;
        } else {
            shown += c;
        }
    }
    return shown;
}

// A command word as a shell would need it, so that a command line in the log
// can be read back word for word.
std::string shell_word(std::string_view word) {
    static constexpr std::string_view kPlain =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
        "0123456789_-+=.,:/@%";
    if (!word.empty() && word.find_first_not_of(kPlain) == std::string_view::npos)
        return std::string(word);
    std::string quoted = "'";
    for (const char c : word)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return one_line(quoted + "'");
}

std::string command_line(const std::vector<std::string>& words) {
    std::string line;
    for (const std::string& word : words) {
        if (!line.empty())
            line += ' ';
        line += shell_word(word);
    }
    return line;
}

// Every line of a text written by something else, indented under its entry.
std::string quoted_block(std::string_view label, std::string_view text) {
    std::string block;
    std::string valid = base::to_valid_utf8(text);
    // Output ends in a line feed; it opens no further line.
    while (valid.ends_with('\n'))
        valid.pop_back();
    for (std::string piece : base::split(valid, '\n')) {
        if (!piece.empty() && piece.back() == '\r')
            piece.pop_back();
        block += "    " + std::string(label) + " | " + one_line(piece) + "\n";
    }
    return block;
}

std::string decimal(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

std::string speed(std::uint64_t bytes, double seconds) {
    if (seconds <= 0)
        return "speed unknown";
    const double per_second = static_cast<double>(bytes) / seconds;
    if (per_second >= 1024.0 * 1024.0)
        return decimal(per_second / (1024.0 * 1024.0), 1) + " MiB/s";
    return decimal(per_second / 1024.0, 1) + " KiB/s";
}

std::string failure_text(const InstallFailure& failure) {
    // Appended piece by piece: gcc 12 at -O3 warns falsely about
    // overlapping copies in `"literal" + std::string&&`.
    std::string text = "(";
    text += failure_kind_name(failure.kind);
    text += ")\n";
    text += quoted_block("message", failure.message);
    return text;
}

// One request of a download: where to, which bytes, what came back and
// why it ended.
std::string attempt_line(std::size_t number, const DownloadAttemptFacts& attempt) {
    const std::string range =
        attempt.range_from ? "bytes " + std::to_string(*attempt.range_from) + "-" : "all";
    const std::string status =
        attempt.status != 0 ? "status " + std::to_string(attempt.status) : "no response";
    return "request " + std::to_string(number) + ": " + one_line(attempt.url) + ", asked " + range +
           ", " + status + ", " + std::to_string(attempt.bytes) + " bytes, " +
           one_line(attempt.ending);
}

// The wall-clock time in UTC, as ISO 8601.
std::string utc_now() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    char text[32] = "unknown time";
    if (::gmtime_r(&now, &parts) != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

} // namespace

SupportLog::SupportLog(LogFile file)
    : file_(std::move(file)), started_(std::chrono::steady_clock::now()) {}

void SupportLog::write(std::string_view lines) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "[%8.3f] ", seconds);
    std::string entry;
    for (const std::string& line : base::split(lines, '\n'))
        if (!line.empty())
            entry += stamp + line + "\n";
    file_.append(entry);
}

void SupportLog::run_started(const RunStartFacts& facts) {
    try {
        started_ = std::chrono::steady_clock::now();
        file_.append("\n==== " + utc_now() + " " + product::kSetupName + " " +
                     one_line(facts.setup_version) + ", " +
                     (facts.update_mode ? "update mode" : "install mode") + " ====\n");
        write("options: install directory " + shell_word(facts.install_directory) +
              ", desktop shortcut " + (facts.desktop_shortcut ? "yes" : "no"));
    } catch (...) {
        // Out of memory: this entry is lost, the run goes on.
    }
}

void SupportLog::system_detected(const SystemFacts& facts) {
    try {
        if (!facts.manifest_version) {
            write("manifest: " + one_line(facts.manifest_url) + " could not be read\n" +
                  quoted_block("error", facts.failure.value_or("")));
            return;
        }
        write("manifest: " + one_line(facts.manifest_url) + ", version " +
              one_line(*facts.manifest_version) + "\ndistribution: " +
              one_line(facts.distribution) + "\nmethod: " + one_line(facts.method) +
              (facts.install_command.empty()
                   ? std::string(", no package manager")
                   : ", package manager " + command_line(facts.install_command)));
    } catch (...) {
        // Out of memory: this entry is lost, the run goes on.
    }
}

void SupportLog::package_downloaded(const DownloadFacts& facts) {
    try {
        std::string entry = "download: " + one_line(facts.file) + " from " + one_line(facts.url) +
                            "\n    " + std::to_string(facts.received_bytes) + " bytes received (" +
                            std::to_string(facts.manifest_size) + " in the manifest) in " +
                            decimal(facts.seconds, 2) + " s, " +
                            speed(facts.received_bytes, facts.seconds) + "\n";
        for (std::size_t i = 0; i < facts.attempts.size(); ++i)
            entry += "    " + attempt_line(i + 1, facts.attempts[i]) + "\n";
        if (!facts.actual_sha256)
            entry += "    sha256 not checked: the download did not complete\n";
        else if (base::equal_ignoring_ascii_case(*facts.actual_sha256, facts.expected_sha256))
            entry += "    sha256 matches: " + one_line(*facts.actual_sha256) + "\n";
        else
            entry += "    sha256 differs: received " + one_line(*facts.actual_sha256) +
                     ", manifest " + one_line(facts.expected_sha256) + "\n";
        if (facts.failure)
            entry += "    download failed " + failure_text(*facts.failure);
        write(entry);
    } catch (...) {
        // Out of memory: this entry is lost, the run goes on.
    }
}

void SupportLog::command_ended(const CommandFacts& facts) {
    try {
        std::string ending;
        if (facts.failure)
            ending = "did not run to its end: " + one_line(*facts.failure);
        else if (facts.exit_code)
            ending = "exit status " + std::to_string(*facts.exit_code);
        else if (facts.signal)
            ending = "killed by signal " + std::to_string(*facts.signal);
        else
            ending = "ended in an unknown way";
        write("command: " + command_line(facts.argv) + "\n    " + ending + " after " +
              decimal(facts.seconds, 2) + " s\n" +
              (facts.error_output.empty() ? std::string()
                                          : quoted_block("stderr", facts.error_output)));
    } catch (...) {
        // Out of memory: this entry is lost, the run goes on.
    }
}

void SupportLog::run_ended(const RunOutcomeFacts& facts) {
    try {
        if (facts.failure) {
            write("outcome: failed " + failure_text(*facts.failure));
            return;
        }
        write("outcome: installed " + shell_word(facts.launch_target) +
              (facts.notice ? ", notice " + one_line(*facts.notice) : std::string()));
    } catch (...) {
        // Out of memory: this entry is lost, the run goes on.
    }
}

std::filesystem::path support_log_directory() {
    return user_state_dir() / product::kLogFolderName;
}

std::unique_ptr<RunLog> open_support_log() {
    return std::make_unique<SupportLog>(LogFile::open(support_log_directory()));
}

} // namespace setup
