// The shell with the fixture page in a real web view: serving, the bridge
// and what the page is kept from.
#include "fixture_commands.h"
#include "page_session.h"
#include "shell/page_origin.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

using nlohmann::json;
using shell_test::PageSession;

namespace {

// A loopback port that counts the connections made to it.
class CountingListener {
public:
    // Port 0 (the zeroed sin_port) lets the kernel choose a free loopback port. The socket is
    // non-blocking so connections() never waits on accept4.
    CountingListener() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(fd_, 16);
        socklen_t size = sizeof address;
        // sin_port was left zero, so the chosen port is only known by reading the address back.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
    }
    ~CountingListener() { close(fd_); }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Drains every connection queued in the backlog, closing each, and returns the running total.
    // With the backlog empty accept4 fails and the loop ends, so two queued connects give 2 and a
    // later call with none queued still gives 2.
    int connections() {
        while (true) {
            int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return count_;
            close(client);
            ++count_;
        }
    }

private:
    int fd_ = -1;
    int port_ = 0;
    // Total over all calls to connections(), never reset.
    int count_ = 0;
};

// The addresses of every navigation and new window that any web view has
// asked about, seen before the shell's own handler decides.
class PolicyRequests {
public:
    // An emission hook sees every web view's decide-policy emission regardless of instance. The
    // destructor removes it so no callback reaches a destroyed object, and copying is deleted
    // because each copy would remove the same hook again.
    PolicyRequests()
        : signal_(g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW)),
          hook_(g_signal_add_emission_hook(signal_, 0, &PolicyRequests::seen, this, nullptr)) {}
    ~PolicyRequests() { g_signal_remove_emission_hook(signal_, hook_); }
    PolicyRequests(const PolicyRequests&) = delete;
    PolicyRequests& operator=(const PolicyRequests&) = delete;

    // Runs the main loop until the web view has asked about `uri` (again,
    // when it was asked about before); the shell's answer is given within
    // the same emission.
    bool wait_for(const std::string& uri) {
        // A match is consumed by erasing one occurrence, so waiting twice for the same address
        // needs two requests for it.
        return shell_test::spin_until([&] {
            auto found = std::find(uris_.begin(), uris_.end(), uri);
            if (found == uris_.end())
                return false;
            uris_.erase(found);
            return true;
        });
    }

private:
    // decide-policy passes (web view, decision, decision type), so values[2] is the type and
    // values[1] the decision. Returning TRUE keeps the hook installed; FALSE would drop it after
    // this call.
    static gboolean seen(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        if (count < 3)
            return TRUE;
        const auto type = static_cast<WebKitPolicyDecisionType>(g_value_get_enum(&values[2]));
        // Other decision types, such as responses, are not navigation decisions and must not be
        // cast below.
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
            return TRUE;
        auto* decision = WEBKIT_NAVIGATION_POLICY_DECISION(g_value_get_object(&values[1]));
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(decision);
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr)
            static_cast<PolicyRequests*>(data)->uris_.emplace_back(uri);
        return TRUE;
    }

    guint signal_;
    gulong hook_;
    std::vector<std::string> uris_;
};

// Each test gets a fresh PageSession, and SetUp fails it unless the page reports ready.
class PageTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(session.wait_ready()); }
    PageSession session;
};

TEST_F(PageTest, BridgeExistsBeforeAnyPageScript) {
    EXPECT_EQ(session.js("return window.bridgeBeforePage"), "object");
    // The keys are sorted so the test does not depend on the order the bridge defines them in.
    EXPECT_EQ(session.js("return Object.keys(window.__SETUP_SHELL__).sort()"),
              json({"invoke", "listen", "minimize", "startDragging"}));
}

TEST_F(PageTest, ServesEveryFileWithTheTypeOfItsExtension) {
    // Each path is fetched from the page's own origin; only text types carry a charset.
    json types = session.js(R"(
        const paths = ['/', '/index.html', '/css/page.css', '/js/main.js', '/assets/mark.svg',
                       '/assets/logo.png'];
        const types = {};
        for (const path of paths) types[path] = (await fetch(path)).headers.get('content-type');
        return types;)");
    EXPECT_EQ(types, json({{"/", "text/html; charset=utf-8"},
                           {"/index.html", "text/html; charset=utf-8"},
                           {"/css/page.css", "text/css; charset=utf-8"},
                           {"/js/main.js", "text/javascript; charset=utf-8"},
                           {"/assets/mark.svg", "image/svg+xml"},
                           {"/assets/logo.png", "image/png"}}));
    // What the engine made of them: the style applies, the images decode,
    // the module graph ran and the UTF-8 text survived.
    json rendered = session.js(R"(
        const loaded = (img) => img.complete ? Promise.resolve() :
            new Promise((resolve) => img.addEventListener('load', resolve, {once: true}));
        const mark = document.querySelector('[data-mark]');
        const logo = document.querySelector('[data-logo]');
        await Promise.all([loaded(mark), loaded(logo)]);
        return {color: getComputedStyle(document.body).color, mark: mark.naturalWidth,
                logo: logo.naturalWidth, charset: document.characterSet,
                text: document.querySelector('[data-text]').textContent,
                origin: location.origin, href: location.href};)");
    // The pixel widths and colour are those of the fixture page's own assets and style.
    EXPECT_EQ(rendered, json({{"color", "rgb(200, 201, 202)"},
                              {"mark", 8},
                              {"logo", 2},
                              {"charset", "UTF-8"},
                              {"text", "Проверка"},
                              {"origin", "quil-drift-setup://app"},
                              {"href", "quil-drift-setup://app/index.html"}}));
}

TEST_F(PageTest, FilesOutsideThePageAreNotServed) {
    // Each of these must reject the fetch itself, a missing file, a directory and a path climbing
    // out through "..", rather than answer with an HTTP status, which would show up as a number.
    EXPECT_EQ(session.js(R"(
        const outcomes = [];
        for (const path of ['/missing.js', '/css/', '/js/../../index.html.bak']) {
            try { outcomes.push((await fetch(path)).status); }
            catch (error) { outcomes.push('refused'); }
        }
        return outcomes;)"),
              json({"refused", "refused", "refused"}));
}

TEST_F(PageTest, CommandsAnswerWithValuesOrPlainErrorTexts) {
    // nlohmann::json compares objects by content, so key order in the expectation does not matter;
    // invoking without arguments sends an empty object.
    EXPECT_EQ(session.js("return await __SETUP_SHELL__.invoke('echo', {b: [1, 'x'], a: null})"),
              json({{"command", "echo"}, {"args", {{"a", nullptr}, {"b", {1, "x"}}}}}));
    EXPECT_EQ(session.js("return await __SETUP_SHELL__.invoke('echo')"),
              json({{"command", "echo"}, {"args", json::object()}}));
    // The rejection value is a plain string, not an Error object.
    EXPECT_EQ(session.js(R"(
        try { await __SETUP_SHELL__.invoke('fail', {}); return 'resolved'; }
        catch (error) { return {type: typeof error, text: String(error)}; })"),
              json({{"type", "string"}, {"text", shell_test::kFailText}}));
    EXPECT_EQ(session.js("return await __SETUP_SHELL__.invoke('later', {})"),
              json({{"late", true}}));
    // 'later' is answered about 50 ms after 'echo', yet each promise still gets its own command's
    // answer.
    EXPECT_EQ(session.js(R"(
        const answers = await Promise.all([
            __SETUP_SHELL__.invoke('later'), __SETUP_SHELL__.invoke('echo', {n: 1})]);
        return answers;)"),
              json({{{"late", true}}, {{"command", "echo"}, {"args", {{"n", 1}}}}}));
    EXPECT_EQ(session.js(R"(
        try { await __SETUP_SHELL__.invoke('no_such_command'); return 'resolved'; }
        catch (error) { return error; })"),
              "command no_such_command not found");
}

// Raw texts posted straight to the channel, as a hostile page could: the
// answer is the shell's own envelope, parsed.
TEST_F(PageTest, OversizedAndOverdeepMessagesAreRefusedWhole) {
    // `sized` measures the envelope with an empty pad and adds just enough x's; the text is ASCII,
    // so length equals bytes and the asserted sizes are 1048576 and 1048577. The outer args object
    // adds a level, so nested(63) makes 64 nested containers and nested(64) makes 65; brackets
    // inside a string must not count as depth.
    json outcome = session.js(R"(
        const post = async (text) =>
            JSON.parse(await window.webkit.messageHandlers.setupShell.postMessage(text));
        const invoke = (args) => '{"op":"invoke","command":"echo","args":' + args + '}';
        const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
        // Padding that fills a message to exactly `size` bytes.
        const sized = (size) => {
            const shell = invoke('{"pad":""}');
            return invoke('{"pad":"' + 'x'.repeat(size - shell.length) + '"}');
        };
        const limit = 1024 * 1024;
        const answers = {};
        for (const [name, text] of [
            ['atSize', sized(limit)], ['overSize', sized(limit + 1)],
            ['atDepth', invoke(nested(63))], ['overDepth', invoke(nested(64))],
            ['deepStack', invoke(nested(100000))],
            ['bracketsInText', invoke(JSON.stringify({t: '['.repeat(100)}))],
        ]) {
            const answer = await post(text);
            answers[name] = answer.ok ? 'answered' : answer.error;
        }
        answers.sizes = [sized(limit).length, sized(limit + 1).length];
        return answers;)");
    EXPECT_EQ(outcome, json({{"atSize", "answered"},
                             {"overSize", "malformed message"},
                             {"atDepth", "answered"},
                             {"overDepth", "malformed message"},
                             {"deepStack", "malformed message"},
                             {"bracketsInText", "answered"},
                             {"sizes", {1048576, 1048577}}}));
    // The bridge still works afterwards.
    EXPECT_EQ(session.js("return await __SETUP_SHELL__.invoke('echo', {n: 1})"),
              json({{"command", "echo"}, {"args", {{"n", 1}}}}));
}

TEST_F(PageTest, EventsFromAnotherThreadArriveInTheirOrder) {
    // The first listener is removed before anything is emitted, so `dropped` must stay 0. `done`
    // listens before the invoke because 'emit' answers at once while its thread is still emitting.
    json outcome = session.js(R"(
        const received = [];
        let dropped = 0;
        const unlistenDropped = await __SETUP_SHELL__.listen('setup://progress', () => dropped++);
        unlistenDropped();
        const done = new Promise((resolve) => {
            __SETUP_SHELL__.listen('setup://progress', (payload) => {
                received.push(payload.index);
                if (received.length === 3000) resolve();
            });
        });
        await __SETUP_SHELL__.invoke('emit', {count: 3000});
        await done;
        return {inOrder: received.every((index, position) => index === position),
                count: received.length, dropped};)");
    EXPECT_EQ(outcome, json({{"inOrder", true}, {"count", 3000}, {"dropped", 0}}));
}

TEST_F(PageTest, WindowOperationsAnswerTheirPromises) {
    EXPECT_EQ(session.js(R"(
        const answers = await Promise.all([__SETUP_SHELL__.minimize(),
                                           __SETUP_SHELL__.startDragging()]);
        return answers.map((answer) => answer === undefined);)"),
              json({true, true}));
}

// The loopback server counts connections, so a refusal that still opened a socket would show.
// window.open answers null when no window is made.
TEST_F(PageTest, NothingOutsideThePageIsLoaded) {
    CountingListener server;
    PolicyRequests asked;
    json outcome = session.js(R"(
        const target = ')" + server.url() +
                              R"(';
        let fetched;
        try { await fetch(target); fetched = 'loaded'; } catch (error) { fetched = 'refused'; }
        const image = new Image();
        const imaged = await new Promise((resolve) => {
            image.onload = () => resolve('loaded');
            image.onerror = () => resolve('refused');
            image.src = target + 'image.png';
        });
        const opened = window.open(target);
        const frame = document.createElement('iframe');
        frame.src = target + 'frame';
        document.body.append(frame);
        return {fetched, imaged, opened: opened === null};)");
    EXPECT_EQ(outcome, json({{"fetched", "refused"}, {"imaged", "refused"}, {"opened", true}}));
    // The iframe is not awaited in the page, so this waits until its address has gone through the
    // policy decision before connections are counted.
    EXPECT_TRUE(asked.wait_for(server.url("/frame"))) << "the frame was never asked about";
    EXPECT_EQ(server.connections(), 0);

    // Navigations away from the start page, asked for by the page.
    const std::vector<std::string> targets = {server.url("/away"),
                                              "quil-drift-setup://app/js/part.js", "about:blank",
                                              "data:text/html,away"};
    // Set a marker, navigate, wait for the policy question; the marker still being there shows the
    // document was not replaced. This covers another file of the page's own origin, about:blank
    // and a data URL as well as the server.
    for (const std::string& target : targets) {
        session.js("window.stillHere = true; location.href = '" + target + "'; return null");
        EXPECT_TRUE(asked.wait_for(target)) << target;
        EXPECT_EQ(session.js("return window.stillHere === true"), true) << target;
    }
    EXPECT_EQ(server.connections(), 0);

    // And by the shell's own interface (the engine may open a connection
    // ahead for those, but the document never changes).
    for (const std::string& target : targets) {
        // No connection count follows this loop because the engine may connect ahead for loads
        // asked through the view's interface.
        session.js("window.stillHere = true; return null");
        webkit_web_view_load_uri(session.view(), target.c_str());
        EXPECT_TRUE(asked.wait_for(target)) << target;
        EXPECT_EQ(session.js("return window.stillHere === true"), true) << target;
        EXPECT_STREQ(webkit_web_view_get_uri(session.view()), "quil-drift-setup://app/index.html");
    }
}

// The real rules behind thousands of others for addresses nobody asks for:
// the same blocker, seconds slower to compile.
std::string slow_blocker_rules() {
    // The 5000 filler rules go right after the opening '[' and each ends with a comma, so the real
    // rules follow them and the list stays one JSON array. In the raw string "\\." stays two
    // backslashes, which JSON reads as the regex "\.".
    std::string rules(shell::content_blocker_rules());
    std::string filler;
    for (int i = 0; i < 5000; ++i) {
        filler += R"({"trigger": {"url-filter": "^https?://filler-)" + std::to_string(i) +
                  R"([a-z]*\\.invalid/"}, "action": {"type": "block"}},)";
    }
    return rules.insert(rules.find('[') + 1, filler);
}

// What the view's page had reached, each time, and whether the compiled
// blocker was in the store by then.
struct LoadWatch {
    // The folder where the compiled blocker is stored; any entry in it counts as compiled.
    std::filesystem::path store;
    bool started = false;
    bool blocker_at_start = false;
    bool committed = false;
    bool blocker_at_commit = false;

    bool blocker_compiled() const {
        // A missing or unreadable folder sets the error and yields an end iterator, which reads as
        // not compiled.
        std::error_code ignored;
        return std::filesystem::directory_iterator(store, ignored) !=
               std::filesystem::directory_iterator();
    }
    // Only the first started and the first committed event are recorded, so later loads cannot
    // overwrite what the first one saw.
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto& watch = *static_cast<LoadWatch*>(data);
        if (event == WEBKIT_LOAD_STARTED && !watch.started) {
            watch.started = true;
            watch.blocker_at_start = watch.blocker_compiled();
        }
        if (event == WEBKIT_LOAD_COMMITTED && !watch.committed) {
            watch.committed = true;
            watch.blocker_at_commit = watch.blocker_compiled();
        }
    }
};

// The page is asked for while the blocker still compiles, and waits for it:
// its document arrives only with the blocker in force.
TEST(ContentBlockerTest, ThePageWaitsForABlockerThatCompilesSlowly) {
    PageSession session(launch_mode::LaunchMode::Install, shell_test::fixture_page(), nullptr,
                        slow_blocker_rules());
    LoadWatch watch{session.webview_dir() / "filters"};
    g_signal_connect(session.view(), "load-changed", G_CALLBACK(LoadWatch::on_load_changed),
                     &watch);
    ASSERT_TRUE(session.wait_ready());
    ASSERT_TRUE(watch.started && watch.committed);
    // If compiling finished before the load began, the waiting cannot be observed.
    if (watch.blocker_at_start)
        GTEST_SKIP() << "the blocker compiled before the page was asked for; nothing to see";
    EXPECT_TRUE(watch.blocker_at_commit) << "the page arrived before its blocker";

    CountingListener server;
    json outcome = session.js(R"(
        const target = ')" + server.url() +
                              R"(';
        try { await fetch(target); return 'loaded'; } catch (error) { return 'refused'; })");
    EXPECT_EQ(outcome, "refused");
    EXPECT_EQ(server.connections(), 0);
}

// A blocker that does not compile: the window goes, and the page it had
// asked for was never served.
TEST(ContentBlockerTest, NothingOfThePageIsServedWithoutItsBlocker) {
    // A rule whose trigger is empty does not compile, so the window must end as Unsafe without the
    // page ever committing.
    PageSession session(launch_mode::LaunchMode::Install, shell_test::fixture_page(), nullptr,
                        "[{\"trigger\": {}}]");
    LoadWatch watch{session.webview_dir() / "filters"};
    g_signal_connect(session.view(), "load-changed", G_CALLBACK(LoadWatch::on_load_changed),
                     &watch);
    ASSERT_TRUE(shell_test::spin_until([&] { return session.end().has_value(); }));
    EXPECT_EQ(session.end(), shell::WindowEnd::Unsafe);
    EXPECT_FALSE(watch.committed);
}

TEST_F(PageTest, TheStartPageMayReloadItself) {
    // The new document has no marker, and its body's ready value shows the module graph ran again;
    // the page is polled until both hold.
    session.js("window.stillHere = true; location.reload(); return null");
    ASSERT_TRUE(shell_test::spin_until([&] {
        return session.js("return window.stillHere === undefined && document.body "
                          "&& document.body.dataset.ready") == "module-loaded";
    }));
}

} // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // An overwrite flag of 0 keeps any value the caller already set; this variable turns off
    // WebKit's DMA-BUF renderer.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The file chooser stores its settings; keep them in memory, away from dconf.
    setenv("GSETTINGS_BACKEND", "memory", 0);
    // gtk_init_check fails when no display can be opened, and then no test can run.
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no display: run under xvfb-run\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
