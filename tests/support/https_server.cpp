/*
 * Runs a Python HTTPS server as a child process for tests and talks to it only through files in a
 * private temporary directory. The constructor makes that directory, and start() does the rest in
 * order: it writes the fault table, runs the script once to make certificates, then launches it
 * with the root, certificate, key, fault and log paths and reads its port from a pipe. inject and
 * clear_faults keep the fault table as JSON text in faults_json_ and swap the file in whole.
 * requests() rereads the log the server writes. The destructor stops the child and deletes the
 * directory.
 */
#include "support/https_server.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace test_support {
namespace {

// posix_spawn does no PATH lookup, so the interpreter must be given as a full path.
constexpr const char* kPython = "/usr/bin/python3";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent directories and truncates any old content; a failed flush is the only
// failure reported.
void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// argv points into the strings of `words`, which stay alive for the whole posix_spawn call. With
// stdout_fd at -1 the child keeps this process's standard output; otherwise that descriptor
// becomes its fd 1.
pid_t spawn(const std::vector<std::string>& words, int stdout_fd) {
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdout_fd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so any nonzero result means
    // the child never started.
    int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("cannot start " + words[0]);
    return pid;
}

// Retries only when a signal interrupts the wait, and returns the raw status for the WIF… macros.
int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Reads the "PORT <n>" line the server prints once it listens.
std::uint16_t read_port(int fd) {
    std::string line;
    // Each poll waits up to 20 s for the next chunk, so the 20 s limit applies per read, not to
    // the whole start-up. A read of 0 means every write end is closed, which requires start() to
    // have closed its own copy first.
    while (line.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, 20000) <= 0)
            throw std::runtime_error("the HTTPS test server did not start in time");
        char buffer[256];
        ssize_t count = read(fd, buffer, sizeof buffer);
        if (count <= 0)
            throw std::runtime_error("the HTTPS test server exited while starting");
        line.append(buffer, static_cast<std::size_t>(count));
    }
    if (!line.starts_with("PORT "))
        throw std::runtime_error("unexpected output of the HTTPS test server: " + line);
    // stoi stops at the newline, so "PORT 8443\n" gives 8443; anything after the first line is
    // ignored.
    return static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

std::filesystem::path served_path(const std::filesystem::path& root, std::string_view url_path) {
    // All leading slashes are stripped because joining an absolute path with operator/ discards
    // root: root / "/a/b" would be "/a/b", while root / "a/b" stays under root. "//a" also becomes
    // "a".
    while (url_path.starts_with('/'))
        url_path.remove_prefix(1);
    return root / std::string(url_path);
}

} // namespace

HttpFault HttpFault::status_code(int status) {
    HttpFault fault;
    fault.status = status;
    return fault;
}

HttpFault HttpFault::redirect(std::string location, int status) {
    HttpFault fault;
    fault.status = status;
    fault.location = std::move(location);
    return fault;
}

HttpFault HttpFault::without_content_length() {
    HttpFault fault;
    fault.send_content_length = false;
    return fault;
}

HttpFault HttpFault::with_content_length(std::string value) {
    HttpFault fault;
    fault.content_length = std::move(value);
    return fault;
}

HttpFault HttpFault::dropped_after(std::size_t bytes) {
    HttpFault fault;
    fault.drop_after = bytes;
    return fault;
}

HttpFault HttpFault::stalled_after(std::size_t bytes, int seconds) {
    HttpFault fault;
    fault.stall_after = bytes;
    fault.stall_seconds = seconds;
    return fault;
}

HttpFault HttpFault::echo() {
    HttpFault fault;
    fault.echo_request = true;
    return fault;
}

// Copies every other field of this fault and replaces only the request list.
HttpFault HttpFault::dropping_only_on(std::vector<int> requests) const {
    HttpFault fault = *this;
    fault.drop_on_requests = std::move(requests);
    return fault;
}

std::filesystem::path HttpsServer::script() {
    return std::filesystem::path(TEST_SUPPORT_DIR) / "https_server.py";
}

HttpsServer::HttpsServer() {
    std::string pattern = (std::filesystem::temp_directory_path() / "https-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create the HTTPS test server's directory");
    directory_ = pattern;
    // If start() throws, no destructor runs for this half-built object, so this block kills a
    // server that was already started, reaps it and removes the directory itself.
    try {
        start();
    } catch (...) {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            wait_for(pid_);
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
        throw;
    }
}

void HttpsServer::start() {
    // faults.json must exist before the server starts, since its path is passed to the server on
    // the command line.
    root_ = directory_ / "root";
    std::filesystem::create_directories(root_);
    write_faults();

    std::filesystem::path certs = directory_ / "certs";
    // The certificates come from a separate run of the script that must exit with status 0. ca.pem
    // is read only after that run.
    pid_t maker = spawn({kPython, script().string(), "--make-certs", certs.string()}, -1);
    int status = wait_for(maker);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("cannot make the test certificate authority");
    ca_pem_ = read_text(certs / "ca.pem");

    int output[2];
    // Both pipe ends are close-on-exec. The dup2 in spawn gives the child a copy on fd 1 without
    // that flag, so the child keeps only its standard output.
    if (pipe2(output, O_CLOEXEC) != 0)
        throw std::runtime_error("cannot make a pipe");
    try {
        pid_ = spawn({kPython, script().string(), "--root", root_.string(), "--cert",
                      (certs / "server.pem").string(), "--key", (certs / "server.key").string(),
                      "--faults", (directory_ / "faults.json").string(), "--log",
                      (directory_ / "requests.log").string()},
                     output[1]);
    } catch (...) {
        close(output[0]);
        close(output[1]);
        throw;
    }
    // Closing the parent's write end lets read_port see end of file if the server dies before
    // printing its port.
    close(output[1]);
    try {
        port_ = read_port(output[0]);
    } catch (...) {
        close(output[0]);
        throw;
    }
    close(output[0]);
}

HttpsServer::~HttpsServer() {
    if (pid_ > 0) {
        // SIGTERM, then a wait that reaps the child before its files are deleted.
        kill(pid_, SIGTERM);
        wait_for(pid_);
    }
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

std::string HttpsServer::host() const {
    return "127.0.0.1:" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path) const {
    return "https://" + host() + std::string(path);
}

std::filesystem::path HttpsServer::ca_file() const {
    return directory_ / "certs" / "ca.pem";
}

linux_setup::DownloadServer HttpsServer::download_server(std::chrono::seconds read_timeout) const {
    return {host(), ca_pem_, read_timeout};
}

void HttpsServer::put(std::string_view path, std::string_view body) const {
    write_text(served_path(root_, path), body);
}

void HttpsServer::put_file(std::string_view path, const std::filesystem::path& source) const {
    std::filesystem::path target = served_path(root_, path);
    std::filesystem::create_directories(target.parent_path());
    // create_hard_link fails when the target exists, so an earlier file is removed first. A
    // missing target is not an error for remove.
    std::filesystem::remove(target);
    std::error_code linked;
    std::filesystem::create_hard_link(source, target, linked);
    // Linking can fail, for example across file systems; then the content is copied instead.
    if (linked)
        std::filesystem::copy_file(source, target);
}

void HttpsServer::inject(std::string_view path, const HttpFault& fault) {
    // Only fields that differ from their defaults are written, so the server sees a missing key as
    // default behaviour. A new fault replaces the path's earlier entry as a whole rather than
    // merging with it.
    nlohmann::json faults = nlohmann::json::parse(faults_json_);
    nlohmann::json entry = nlohmann::json::object();
    if (fault.status)
        entry["status"] = *fault.status;
    if (!fault.location.empty())
        entry["location"] = fault.location;
    // null tells the server to omit the header. A string replaces the real size, e.g. "abc" or
    // "999".
    if (!fault.send_content_length)
        entry["content_length"] = nullptr;
    else if (fault.content_length)
        entry["content_length"] = *fault.content_length;
    if (fault.drop_after)
        entry["drop_after"] = *fault.drop_after;
    if (fault.stall_after) {
        entry["stall_after"] = *fault.stall_after;
        entry["stall_seconds"] = fault.stall_seconds;
    }
    if (fault.echo_request)
        entry["echo_request"] = true;
    if (fault.delay_headers_seconds)
        entry["delay_headers_seconds"] = fault.delay_headers_seconds;
    if (fault.ignore_range)
        entry["ignore_range"] = true;
    if (fault.wrong_content_range)
        entry["wrong_content_range"] = true;
    if (fault.etag_per_request)
        entry["etag_per_request"] = true;
    if (!fault.drop_on_requests.empty())
        entry["drop_on_requests"] = fault.drop_on_requests;
    // The key is the path exactly as given, so "/a" and "a" are different entries.
    faults[std::string(path)] = entry;
    // Every change raises the generation, even when an identical fault is injected again.
    faults["#generation"] = ++fault_generation_;
    faults_json_ = faults.dump();
    write_faults();
}

void HttpsServer::clear_faults() {
    // Drops the faults of all paths but still raises the generation, so request counting starts
    // anew.
    faults_json_ = nlohmann::json{{"#generation", ++fault_generation_}}.dump();
    write_faults();
}

namespace {

std::vector<ServedRequest> logged_requests(const std::filesystem::path& log,
                                           std::string_view path) {
    std::vector<ServedRequest> served;
    std::istringstream lines(read_text(log));
    // A null field in the log, such as a request without a Range header, becomes nullopt.
    auto text = [](const nlohmann::json& value) -> std::optional<std::string> {
        if (value.is_null())
            return std::nullopt;
        return value.get<std::string>();
    };
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json record = nlohmann::json::parse(line);
        // Log lines are JSON objects, and only an exact path match is kept. The whole log is read
        // again on every call.
        if (record["path"] != path)
            continue;
        served.push_back({text(record["range"]), text(record["if_range"]),
                          record["status"].get<int>(), record["sent"].get<std::uint64_t>()});
    }
    return served;
}

} // namespace

std::vector<ServedRequest> HttpsServer::requests(std::string_view path,
                                                 std::size_t at_least) const {
    std::vector<ServedRequest> served;
    // 200 tries with 50 ms pauses. If too few requests arrive, the last list read is returned
    // rather than an error.
    for (int wait = 0; wait < 200; ++wait) {
        served = logged_requests(directory_ / "requests.log", path);
        if (served.size() >= at_least)
            break;
        usleep(50000);
    }
    return served;
}

std::string HttpsServer::unreachable_host() {
    // A port the system just handed out and that is closed again: nothing
    // listens there until the system hands it out anew.
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        throw std::runtime_error("cannot make a socket");
    // The port stays 0, so bind takes any free port and getsockname reports which one. Because
    // listen is never called, nothing ever accepts on it.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listener);
        throw std::runtime_error("cannot find a free port");
    }
    close(listener);
    return "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

// Replaced whole by a rename, so the server never reads a half-written file.
void HttpsServer::write_faults() const {
    // The temporary file is in the same directory as the target, so rename stays on one file
    // system and replaces faults.json in one step.
    std::filesystem::path next = directory_ / "faults.json.next";
    write_text(next, faults_json_);
    std::filesystem::rename(next, directory_ / "faults.json");
}

} // namespace test_support
