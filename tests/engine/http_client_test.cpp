/*
 * Tests the HTTPS client through get_text, which gathers a GET's body, against the loopback
 * server. It checks the request headers; that status errors name the answering URL without its
 * query; the limit of five redirects; that redirects to plain HTTP are refused; that trust comes
 * only from the built-in bundle plus the server's extra certificates, whatever OpenSSL and curl
 * variables say; and that proxy variables are ignored. Timeouts and cut bodies must set in_body
 * and timed_out correctly. Two suites without the shared server check certificate_bundle's order
 * and the refusal of a TLS 1.1 server started as a child openssl process.
 */
#include "base/unique_fd.h"
#include "engine/http/http_client.h"
#include "engine/http/trust_store.h"
#include "engine/process/child_process.h"
#include "support/https_server.h"
#include "support/scoped_env.h"

#include <arpa/inet.h>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>

namespace linux_setup {
namespace {

using test_support::HttpFault;
using test_support::HttpsServer;

// A loopback port nothing listens on at the moment.
std::uint16_t free_loopback_port() {
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. The
    // probe socket is closed on return, and the function returns 0 if binding or reading fails.
    base::UniqueFd probe(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(probe.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

// Ends a child started for a test when the test ends.
class ChildProcessGuard {
public:
    explicit ChildProcessGuard(base::Result<ChildProcess, std::string> child)
        : child_(std::move(child)) {}
    // Only a child that actually started is sent SIGTERM, and it is then waited for so it does not
    // outlive the test.
    ~ChildProcessGuard() {
        if (child_) {
            ::kill(child_->pid(), SIGTERM);
            (void)child_->wait();
        }
    }
    ChildProcessGuard(const ChildProcessGuard&) = delete;
    ChildProcessGuard& operator=(const ChildProcessGuard&) = delete;

private:
    base::Result<ChildProcess, std::string> child_;
};

// The body of a GET, or the failure.
base::Result<std::string, HttpFailure> get_text(const DownloadServer& server,
                                                const std::string& url) {
    std::string body;
    // The first callback accepts every value it is given. The second appends each piece to the
    // body and returns true to keep reading.
    auto got = http_get(
        server, url, [](const std::optional<std::string>&) { return true; },
        [&body](std::span<const unsigned char> piece) {
            body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
            return true;
        });
    if (!got)
        return base::fail(got.error());
    return body;
}

class HttpClient : public testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static HttpsServer* server_;
};

HttpsServer* HttpClient::server_ = nullptr;

TEST_F(HttpClient, SendsItsOwnUserAgentAndNoHeaderOfItsOwn) {
    server_->inject("/echo", HttpFault::echo());
    auto head = get_text(server_->download_server(), server_->url("/echo"));
    ASSERT_TRUE(head) << head.error().message;

    std::string text = head.value();
    // Carriage returns are removed so getline splits the echoed request head on line feeds alone.
    std::erase(text, '\r');
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "GET /echo HTTP/1.1");
    std::set<std::string> names;
    // Header names are lower-cased before comparing. The blank line that ends the head stops the
    // loop.
    while (std::getline(lines, line) && !line.empty()) {
        std::string name = line.substr(0, line.find(':'));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        names.insert(name);
        if (name == "user-agent") {
            EXPECT_EQ(line, "User-Agent: QuilDrift-Setup");
        }
    }
    // Exactly these three header names may be sent, with no duplicates and no others.
    EXPECT_EQ(names, (std::set<std::string>{"host", "user-agent", "accept"}));
}

TEST_F(HttpClient, ErrorStatusNamesTheUrlThatAnsweredIt) {
    for (int status : {400, 404, 500, 503}) {
        std::string path = "/status-" + std::to_string(status);
        server_->inject(path, HttpFault::status_code(status));
        auto got = get_text(server_->download_server(), server_->url(path));
        ASSERT_FALSE(got) << status;
        EXPECT_EQ(got.error().message,
                  server_->url(path) + ": status code " + std::to_string(status));
        // The failure comes from the status line, before any body, so in_body stays false.
        EXPECT_FALSE(got.error().in_body);
    }

    server_->inject("/moved", HttpFault::redirect("/gone"));
    auto got = get_text(server_->download_server(), server_->url("/moved"));
    ASSERT_FALSE(got);
    // /gone has no content, so the 404 is named after the URL the redirect led to, not the one
    // asked for.
    EXPECT_EQ(got.error().message, server_->url("/gone") + ": status code 404");

    // A redirect's query and fragment (a CDN's signed token) name no URL in
    // a message: the page shows it and the support log keeps it.
    server_->inject("/signed", HttpFault::redirect("/gone?token=s3cr3t-t0ken&x=1#frag-s3cr3t"));
    auto signed_url = get_text(server_->download_server(), server_->url("/signed"));
    ASSERT_FALSE(signed_url);
    // Only the bare /gone URL may appear, without the query or fragment.
    EXPECT_EQ(signed_url.error().message, server_->url("/gone") + ": status code 404");
}

TEST_F(HttpClient, FollowsFiveRedirectsButNotSix) {
    server_->put("/hops/target.txt", "arrived");
    // Worked example: with hops 2 and name "x", /hops/x0 redirects to /hops/x1, which redirects to
    // the target. The function returns the URL of the first hop.
    auto chain = [&](const std::string& name, int hops) {
        for (int hop = 0; hop < hops; ++hop) {
            std::string next =
                hop + 1 == hops ? "/hops/target.txt" : "/hops/" + name + std::to_string(hop + 1);
            server_->inject("/hops/" + name + std::to_string(hop), HttpFault::redirect(next, 301));
        }
        return server_->url("/hops/" + name + "0");
    };

    auto five = get_text(server_->download_server(), chain("five", 5));
    ASSERT_TRUE(five) << five.error().message;
    EXPECT_EQ(five.value(), "arrived");

    auto six = get_text(server_->download_server(), chain("six", 6));
    ASSERT_FALSE(six);
    EXPECT_NE(six.error().message.find("redirects"), std::string::npos) << six.error().message;
}

// A plain-HTTP listener on the loopback interface that never accepts: a
// client that connects still completes the handshake, which leaves a
// connection waiting in the queue.
class PlainListener {
public:
    // The socket is non-blocking, so contacted() returns at once instead of waiting for a
    // connection.
    PlainListener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_.valid() && bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            listen(fd_.get(), 8) == 0 &&
            getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    // 0 when it could not listen.
    int port() const { return port_; }
    // accept succeeds only if a connection is waiting in the queue; otherwise it fails at once and
    // this returns false.
    bool contacted() const {
        base::UniqueFd connection(accept(fd_.get(), nullptr, nullptr));
        return connection.get() >= 0;
    }

private:
    base::UniqueFd fd_;
    int port_ = 0;
};

TEST_F(HttpClient, RefusesARedirectAwayFromHttps) {
    PlainListener plain;
    ASSERT_NE(plain.port(), 0);
    server_->inject("/downgrade", HttpFault::redirect("http://127.0.0.1:" +
                                                      std::to_string(plain.port()) + "/plain"));
    auto got =
        get_text(server_->download_server(std::chrono::seconds(2)), server_->url("/downgrade"));
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_FALSE(plain.contacted()) << "the client followed the redirect to plain HTTP";
}

TEST_F(HttpClient, TrustsOnlyItsOwnListAndTheServersExtraCertificates) {
    server_->put("/trust.txt", "ok");
    HttpsServer other;
    // The other server's authority did not sign this server's certificate.
    DownloadServer wrong_ca{server_->host(), other.ca_pem(), std::chrono::seconds(30)};
    auto got = get_text(wrong_ca, server_->url("/trust.txt"));
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().message.find("certificate"), std::string::npos) << got.error().message;

    // OpenSSL's own defaults would read these; the client must not.
    test_support::ScopedEnv env;
    // These variables all point at this server's own CA, yet the connection must still fail on the
    // certificate.
    env.set("SSL_CERT_FILE", server_->ca_file().string())
        .set("SSL_CERT_DIR", server_->ca_file().parent_path().string())
        .set("CURL_CA_BUNDLE", server_->ca_file().string());
    // With no extra certificates, only the built-in list is trusted.
    DownloadServer no_extra{server_->host(), {}, std::chrono::seconds(30)};
    auto system_store = get_text(no_extra, server_->url("/trust.txt"));
    ASSERT_FALSE(system_store);
    EXPECT_NE(system_store.error().message.find("certificate"), std::string::npos)
        << system_store.error().message;
}

TEST_F(HttpClient, IgnoresProxyVariables) {
    server_->put("/direct.txt", "direct");
    test_support::ScopedEnv env;
    // Every proxy variable points at port 9, and no exemption is left in place, so a successful
    // answer shows the request went directly to the server.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        env.set(name, "http://127.0.0.1:9");
    env.unset("no_proxy").unset("NO_PROXY");
    auto got = get_text(server_->download_server(), server_->url("/direct.txt"));
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got.value(), "direct");
}

TEST_F(HttpClient, AReadThatWaitsTooLongTimesOut) {
    server_->put("/slow.bin", std::string(4096, 'x'));
    // The server sends 1000 of the 4096 bytes and then stalls for 8 s against a 1 s read timeout.
    server_->inject("/slow.bin", HttpFault::stalled_after(1000, 8));
    auto mid_body =
        get_text(server_->download_server(std::chrono::seconds(1)), server_->url("/slow.bin"));
    ASSERT_FALSE(mid_body);
    EXPECT_TRUE(mid_body.error().timed_out);
    EXPECT_TRUE(mid_body.error().in_body);
    EXPECT_EQ(mid_body.error().message, "Operation timed out: no data received within 1 second");

    HttpFault silent;
    // Here the stall comes before the headers, so the timeout is reported outside the body.
    silent.delay_headers_seconds = 8;
    server_->inject("/silent.bin", silent);
    auto no_answer =
        get_text(server_->download_server(std::chrono::seconds(1)), server_->url("/silent.bin"));
    ASSERT_FALSE(no_answer);
    EXPECT_TRUE(no_answer.error().timed_out);
    EXPECT_FALSE(no_answer.error().in_body);
}

TEST_F(HttpClient, ABodyCutShortIsAnError) {
    server_->put("/cut.bin", std::string(100000, 'x'));
    // 100000 − 30000 leaves the 70000 bytes the message must report as remaining.
    server_->inject("/cut.bin", HttpFault::dropped_after(30000));
    auto got = get_text(server_->download_server(), server_->url("/cut.bin"));
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().in_body);
    EXPECT_FALSE(got.error().timed_out);
    EXPECT_NE(got.error().message.find("70000 bytes remaining"), std::string::npos)
        << got.error().message;
}

TEST(HttpClientTrust, BuiltInListComesFirstThenTheServersExtraCertificates) {
    const std::string marker = "-----BEGIN CERTIFICATE-----";
    // The host is never contacted; only the bundle assembled for it is inspected.
    DownloadServer plain{"example.invalid", {}, std::chrono::seconds(30)};
    std::string built_in = certificate_bundle(plain);
    std::size_t count = 0;
    for (std::size_t at = built_in.find(marker); at != std::string::npos;
         at = built_in.find(marker, at + 1))
        ++count;
    // Mozilla's list has well over a hundred roots.
    EXPECT_GT(count, 100u);

    DownloadServer extra{"example.invalid", marker + "\nextra\n", std::chrono::seconds(30)};
    // The server's extra certificates are appended unchanged after the built-in list.
    EXPECT_EQ(certificate_bundle(extra), built_in + marker + "\nextra\n");
}

// TLS 1.2 is the least the client speaks, even where OpenSSL's own
// configuration (OPENSSL_CONF) allows older versions: a server that offers
// only TLS 1.1 is refused, while curl under the same configuration talks to
// it, so the server and the configuration are as claimed.
TEST(HttpClientConnection, NothingOlderThanTls12WhateverOpenSslAllows) {
    // This server is used only for its certificate authority and server key files.
    HttpsServer certificates; // its test authority and server certificate
    const std::filesystem::path certs = certificates.ca_file().parent_path();
    const std::filesystem::path conf = certs / "permissive.cnf";
    // The configuration lowers the minimum protocol to TLS 1.0 and the security level to 0 for
    // every OpenSSL user in this process and its children.
    std::ofstream(conf) << "openssl_conf = default_conf\n[default_conf]\nssl_conf = ssl_sect\n"
                           "[ssl_sect]\nsystem_default = system_default_sect\n"
                           "[system_default_sect]\nMinProtocol = TLSv1\n"
                           "CipherString = DEFAULT@SECLEVEL=0\n";
    test_support::ScopedEnv env;
    env.set("OPENSSL_CONF", conf.string());
    const std::string port = std::to_string(free_loopback_port());
    ChildProcessGuard old_server(
        child_command("openssl")
            .args({"s_server", "-accept", "127.0.0.1:" + port, "-tls1_1", "-cipher",
                   "DEFAULT@SECLEVEL=0", "-cert", (certs / "server.pem").string(), "-key",
                   (certs / "server.key").string(), "-www", "-quiet"})
            .standard_output(StreamTarget::Null)
            .standard_error(StreamTarget::Null)
            .start());
    const std::string url = "https://127.0.0.1:" + port + "/";
    bool curl_connects = false;
    // Up to 100 tries, 50 ms apart, wait for s_server to listen. curl succeeding shows both that
    // the TLS 1.1 server is up and that this configuration lets a client reach it.
    for (int attempt = 0; attempt < 100 && !curl_connects; ++attempt) {
        auto status = run_and_wait(
            child_command("curl")
                .args({"-s", "-o", "/dev/null", "--cacert", certificates.ca_file().string(), url})
                .standard_error(StreamTarget::Null));
        curl_connects = status && status->code == 0;
        if (!curl_connects)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(curl_connects) << "no TLS 1.1 server to refuse";

    DownloadServer old{"127.0.0.1:" + port, certificates.ca_pem(), std::chrono::seconds(30)};
    auto got = get_text(old, url);
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
}

TEST(HttpClientConnection, RefusedConnectionIsDescribed) {
    // Port 9 (discard) has no listener on the loopback interface here.
    DownloadServer nowhere{"127.0.0.1:9", {}, std::chrono::seconds(30)};
    // The URL is the manifest URL built from the unreachable host, so the failure happens at
    // connect time, before any body.
    auto got = get_text(nowhere, nowhere.manifest_url());
    ASSERT_FALSE(got);
    EXPECT_FALSE(got.error().message.empty());
    EXPECT_FALSE(got.error().in_body);
}

} // namespace
} // namespace linux_setup
