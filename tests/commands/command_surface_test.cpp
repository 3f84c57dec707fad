/*
 * Drives CommandSurface through invoke the way the page does, with a Surface whose start_run only
 * records the InstallRunRequest it gets and a FakeShell that answers folder dialogs and records
 * quits, so each command's bookkeeping on the shared SetupState can be read back without a real
 * installation. Each answer is collected by answer_of, which runs the GLib default main loop until
 * the reply callback fires. The tests cover argument rejection, both option forms of
 * start_install, the one-run guard on install_running, run_status, exit_setup, the folder dialog's
 * start folder and UTF-8 check, and free_space's walk to an existing ancestor.
 */
#include "base/text.h"
#include "commands/command_surface.h"
#include "commands/command_test_support.h"
#include "commands/free_space.h"
#include "support/temp_dir.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace setup {
namespace {

using nlohmann::json;
using testing::answer_of;
using testing::FakeShell;

// A surface whose install runs are only recorded, so that the commands'
// own bookkeeping can be seen without a real installation.
struct Surface {
    // The state is built in the member initialiser so the surface can share it. start_run captures
    // this, so a Surface must stay where it was built: a copy or move would leave the lambda
    // pushing into the old object's runs.
    Surface() : state(std::make_shared<SetupState>()) {
        CommandSettings settings;
        // Only records the request. The tests still read install_running as true after a start, so
        // the surface sets that flag itself before handing the request over.
        settings.start_run = [this](InstallRunRequest request) {
            runs.push_back(std::move(request));
        };
        // surface is an optional so it can be built here, after settings has received its
        // start_run; the InstallEnvironment is left empty because no run actually happens.
        surface.emplace(state, shell, InstallEnvironment{}, std::move(settings));
    }
    // Turns the callback-style invoke into a returned CommandResult. The default empty object is
    // how commands without arguments, such as run_status and exit_setup, are called.
    CommandResult call(const std::string& command, const json& args = json::object()) {
        return answer_of([&](CommandReply reply) { surface->invoke(command, args, reply); });
    }

    std::shared_ptr<SetupState> state;
    FakeShell shell;
    std::vector<InstallRunRequest> runs;
    std::optional<CommandSurface> surface;
};

// Folds both outcomes into one string so EXPECT_EQ can compare error texts directly: an unexpected
// success shows up as "(answered …)" with its JSON instead of calling error() on a success.
std::string error_of(const CommandResult& result) {
    return result ? "(answered " + result.value().dump() + ")" : result.error();
}

struct ArgumentCase {
    const char* command;
    const char* args;
    const char* error;
};

// A top-level null is read like an empty map and reported as a missing key, while a top-level
// array is a type error. options accepts an array only with exactly two elements, string first and
// boolean second; one or three elements give length errors with their own wording.
TEST(CommandArguments, AreRejectedWithTheirTextBeforeAnyWork) {
    const ArgumentCase cases[] = {
        {"choose_install_dir", R"({})", "command choose_install_dir missing required key current"},
        {"choose_install_dir", R"({"current":5})",
         "invalid args `current` for command `choose_install_dir`: invalid type: integer `5`, "
         "expected a string"},
        {"choose_install_dir", R"(null)",
         "command choose_install_dir missing required key current"},
        {"free_space", R"({"other":"/tmp"})", "command free_space missing required key path"},
        {"free_space", R"({"path":null})",
         "invalid args `path` for command `free_space`: invalid type: null, expected a string"},
        {"free_space", R"({"path":["/tmp"]})",
         "invalid args `path` for command `free_space`: invalid type: sequence, expected a string"},
        {"free_space", R"(["/tmp"])",
         "invalid args `path` for command `free_space`: invalid type: sequence, expected a map "
         "of arguments"},
        {"start_install", R"({"options":{"installDir":"/opt/x"}})",
         "invalid args `options` for command `start_install`: missing field `desktopShortcut`"},
        {"start_install", R"({"options":{"desktopShortcut":true}})",
         "invalid args `options` for command `start_install`: missing field `installDir`"},
        {"start_install", R"({"options":{"installDir":1,"desktopShortcut":true}})",
         "invalid args `options` for command `start_install`: invalid type: integer `1`, "
         "expected a string"},
        {"start_install", R"({"options":{"installDir":"/opt/x","desktopShortcut":"yes"}})",
         "invalid args `options` for command `start_install`: invalid type: string \"yes\", "
         "expected a boolean"},
        {"start_install", R"({"options":["/opt/x"]})",
         "invalid args `options` for command `start_install`: invalid length 1, expected struct "
         "InstallOptions with 2 elements"},
        {"start_install", R"({"options":["/opt/x",true,false]})",
         "invalid args `options` for command `start_install`: invalid length 3, expected fewer "
         "elements in array"},
        {"start_install", R"({"options":[true,"/opt/x"]})",
         "invalid args `options` for command `start_install`: invalid type: boolean `true`, "
         "expected a string"},
        {"start_install", R"({"options":"/opt/x"})",
         "invalid args `options` for command `start_install`: invalid type: string \"/opt/x\", "
         "expected struct InstallOptions"},
        {"start_install", R"({"options":2.5})",
         "invalid args `options` for command `start_install`: invalid type: floating point "
         "`2.5`, expected struct InstallOptions"},
    };
    // Each case gets a fresh Surface with install_dir preset to "/before", so the checks below
    // show a rejected call changed nothing: no run recorded, install_running still false,
    // install_dir kept and no dialog opened.
    for (const ArgumentCase& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args);
        Surface s;
        s.state->install_dir.set("/before");
        EXPECT_EQ(error_of(s.call(c.command, json::parse(c.args))), c.error);
        EXPECT_TRUE(s.runs.empty());
        EXPECT_FALSE(s.state->install_running.load());
        EXPECT_EQ(s.state->install_dir.get(), "/before");
        EXPECT_TRUE(s.shell.dialog_starts.empty());
    }
}

// Only the command's name has to appear in the error, so the rest of its wording is free to
// change.
TEST(CommandArguments, AnUnknownCommandIsDeclinedByName) {
    Surface s;
    const std::string error = error_of(s.call("format_disk"));
    EXPECT_NE(error.find("format_disk"), std::string::npos) << error;
}

struct OptionsCase {
    const char* args;
    const char* directory;
    bool shortcut;
};

// Options come either as an object with named fields, where unknown fields such as theme are
// ignored, or as a two-element array [installDir, desktopShortcut]. The directory is trimmed of
// Unicode white space: em space, tab, newline and no-break space around "/opt/with space" all go,
// the inner space stays. The trimmed value is also stored back into install_dir.
TEST(CommandStartInstall, ReadsBothOptionFormsAndTrimsTheDirectory) {
    const OptionsCase cases[] = {
        {R"({"options":{"installDir":"  /opt/x  ","desktopShortcut":false}})", "/opt/x", false},
        {R"({"options":{"desktopShortcut":true,"installDir":"/opt/y","theme":"dark"}})", "/opt/y",
         true},
        {R"({"options":["\u2003\t/opt/with space\n\u00a0",true]})", "/opt/with space", true},
        {R"({"options":["/opt/z",false]})", "/opt/z", false},
        // Without options (update mode) the last known directory is kept and a
        // shortcut is wanted.
        {R"({"options":null})", "/home/u/.local/share/QuilDrift", true},
        {R"({})", "/home/u/.local/share/QuilDrift", true},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.args);
        Surface s;
        // A directory the state already knows; the cases without options (null or absent) must run
        // with exactly this one and a shortcut.
        s.state->install_dir.set("/home/u/.local/share/QuilDrift");
        auto answer = s.call("start_install", json::parse(c.args));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_TRUE(answer.value().is_null());
        ASSERT_EQ(s.runs.size(), 1u);
        EXPECT_EQ(s.runs[0].install_directory.string(), c.directory);
        EXPECT_EQ(s.runs[0].desktop_shortcut, c.shortcut);
        // The request carries the surface's own state and the shell's event sink, which is how a
        // run's events reach the page and its results reach SetupState.
        EXPECT_EQ(s.runs[0].state, s.state);
        EXPECT_EQ(s.runs[0].events, s.shell.sink);
        EXPECT_TRUE(s.state->install_running.load());
        EXPECT_EQ(s.state->install_dir.get(), c.directory);
    }
}

// With no directory ever stored, the call stores an empty string, so install_dir afterwards holds
// "" rather than no value, and the run gets an empty path.
TEST(CommandStartInstall, WithoutOptionsBeforeAnyContextRunsWithAnEmptyDirectory) {
    Surface s;
    ASSERT_TRUE(s.call("start_install", json{{"options", nullptr}}));
    ASSERT_EQ(s.runs.size(), 1u);
    EXPECT_EQ(s.runs[0].install_directory.string(), "");
    EXPECT_TRUE(s.runs[0].desktop_shortcut);
    EXPECT_EQ(s.state->install_dir.get(), "");
}

// install_running is the guard: a second start fails with a fixed text, records no run and leaves
// install_dir at the first run's value. The recording start_run never clears the flag, so the test
// clears it by hand to show the next start is accepted.
TEST(CommandStartInstall, ASecondCallDuringARunIsRefusedAndLeavesItAlone) {
    Surface s;
    ASSERT_TRUE(s.call("start_install", json::parse(R"({"options":["/opt/first",true]})")));
    EXPECT_EQ(
        error_of(s.call("start_install", json::parse(R"({"options":["/opt/second",false]})"))),
        "installation is already running");
    EXPECT_EQ(s.runs.size(), 1u);
    EXPECT_TRUE(s.state->install_running.load());
    EXPECT_EQ(s.state->install_dir.get(), "/opt/first");

    // Once the run has ended, the next call is accepted.
    s.state->install_running.store(false);
    ASSERT_TRUE(s.call("start_install", json::parse(R"({"options":["/opt/second",false]})")));
    EXPECT_EQ(s.runs.size(), 2u);
}

// A start_run that throws, as a failing thread start does with resource_unavailable_try_again,
// must become an error answer and put install_running back to false; otherwise every later
// start_install would be refused as already running.
TEST(CommandStartInstall, AThreadThatCannotStartLeavesNoRunBehind) {
    auto state = std::make_shared<SetupState>();
    FakeShell shell;
    CommandSettings settings;
    settings.start_run = [](InstallRunRequest) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    CommandSurface surface(state, shell, InstallEnvironment{}, std::move(settings));
    auto answer = answer_of([&](CommandReply reply) {
        surface.invoke("start_install", json::parse(R"({"options":["/opt/x",true]})"), reply);
    });
    EXPECT_FALSE(answer);
    EXPECT_FALSE(state->install_running.load());
}

// Without options start_install reads install_dir and stores it back in one
// lock hold, so a context job storing its directory meanwhile is never
// undone. The job's side checks after each store that its value stayed.
TEST(CommandStartInstall, ReadsAndStoresTheDirectoryInOneStep) {
    Surface s;
    std::atomic<bool> stop{false};
    std::atomic<int> undone{0};
    // The other thread stores a fresh value each round and reads it straight back. A start_install
    // that read install_dir, let the lock go and then stored the old value would land between
    // those two steps and count as undone.
    std::thread context_jobs([&] {
        for (int i = 0; !stop.load(); ++i) {
            const std::string mine = "/ctx/" + std::to_string(i);
            s.state->install_dir.set(mine);
            if (s.state->install_dir.get() != mine)
                ++undone;
        }
    });
    // Many calls give the threads many chances to interleave; install_running is cleared before
    // each one, since a refused call would store nothing and test nothing.
    for (int i = 0; i < 20000; ++i) {
        s.state->install_running.store(false);
        ASSERT_TRUE(s.call("start_install", json{{"options", nullptr}}));
    }
    stop.store(true);
    context_jobs.join();
    EXPECT_EQ(undone.load(), 0);
}

// run_status tells a page that loads again where the latest run stands; the
// run records what it tells the page (its own tests show that part).
TEST(CommandRunStatus, FollowsTheLatestRunFromStartToFinish) {
    Surface s;
    auto status = [&] { return s.call("run_status").value().dump(); };
    // Before any run, running is false and both events are null.
    EXPECT_EQ(status(), R"({"running":false,"progress":null,"finished":null})");

    // A record left by an earlier run that had finished with an error; start_install must replace
    // it, not merge into it.
    s.state->run_record.set(
        RunRecord{true, R"({"phase":"installing","fraction":1.0})",
                  R"({"ok":false,"errorKind":"exit","message":"x","notice":null})"});
    ASSERT_TRUE(s.call("start_install", json::parse(R"({"options":null})")).ok());
    // A new run forgets the last one's events.
    EXPECT_EQ(status(), R"({"running":true,"progress":null,"finished":null})");

    // update takes the record by value and stores whatever the function returns.
    s.state->run_record.update([](RunRecord record) {
        record.progress = R"({"phase":"downloading","fraction":0.5})";
        return record;
    });
    EXPECT_EQ(
        status(),
        R"({"running":true,"progress":{"phase":"downloading","fraction":0.5},"finished":null})");
    s.state->run_record.update([](RunRecord record) {
        record.finished = R"({"ok":true,"errorKind":null,"message":null,"notice":null})";
        return record;
    });
    // Once finished is set the status reports running false, even though nothing here cleared
    // install_running; the last progress stays visible beside it.
    EXPECT_EQ(status(), R"({"running":false,"progress":{"phase":"downloading","fraction":0.5},)"
                        R"("finished":{"ok":true,"errorKind":null,"message":null,"notice":null}})");
}

// exit_setup answers null in both cases; only after the run does it ask the shell to quit, once
// and with status 0.
TEST(CommandExitSetup, IsInertDuringARunAndQuitsWithZeroAfter) {
    Surface s;
    ASSERT_TRUE(s.call("start_install", json::parse(R"({"options":["/opt/x",true]})")));
    auto during = s.call("exit_setup");
    ASSERT_TRUE(during);
    EXPECT_TRUE(during.value().is_null());
    EXPECT_TRUE(s.shell.quit_statuses.empty());

    s.state->install_running.store(false);
    auto after = s.call("exit_setup");
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value().is_null());
    EXPECT_EQ(s.shell.quit_statuses, std::vector<int>{0});
}

// The dialog opens in the nearest folder that exists: the folder itself, the closest existing
// ancestor of a missing path, the directory holding a plain file. An empty or relative path opens
// it with no start folder. Choosing never writes install_dir.
TEST(CommandChooseInstallDir, OpensInTheNearestExistingFolderAndAnswersTheChoice) {
    test_support::TempDir temp;
    temp.write("plain-file", "x");
    struct Case {
        std::string current;
        std::optional<std::string> start;
    };
    const Case cases[] = {
        {temp.path().string(), temp.path().string()},
        {(temp / "not/there/yet").string(), temp.path().string()},
        {(temp / "plain-file").string(), temp.path().string()},
        {"", std::nullopt},
        {"no-such-relative-dir/below", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.current);
        Surface s;
        s.shell.dialog_answer = "/chosen/folder";
        auto answer = s.call("choose_install_dir", json{{"current", c.current}});
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer.value(), "/chosen/folder");
        ASSERT_EQ(s.shell.dialog_starts.size(), 1u);
        EXPECT_EQ(s.shell.dialog_starts[0], c.start);
        EXPECT_FALSE(s.state->install_dir.get().has_value());
    }
}

// A cancelled dialog answers null and a valid UTF-8 name comes back unchanged. A Latin-1 é byte or
// an overlong two-byte encoding of "/" is refused with an error that mentions invalid UTF-8, and
// that error text must itself be valid UTF-8.
TEST(CommandChooseInstallDir, AnswersTheChoiceOrRefusesANameThatIsNotUtf8) {
    struct Case {
        const char* name;
        std::optional<std::string> dialog;
        std::optional<nlohmann::ordered_json> answer; // nothing: refused
    };
    const Case cases[] = {
        {"cancelled", std::nullopt, json(nullptr)},
        {"UTF-8 name", "/home/u/caf\xc3\xa9", json("/home/u/caf\xc3\xa9")},
        // Repaired, the name would come back from the page as another folder,
        // which the install would then create.
        {"Latin-1 name", "/home/u/caf\xe9", std::nullopt},
        {"overlong slash",
         "/home/u/a\xc0\xaf"
         "b",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Surface s;
        s.shell.dialog_answer = c.dialog;
        auto answer = s.call("choose_install_dir", json{{"current", "/"}});
        if (c.answer) {
            ASSERT_TRUE(answer) << answer.error();
            EXPECT_EQ(answer.value(), *c.answer);
        } else {
            ASSERT_FALSE(answer) << answer.value();
            EXPECT_NE(answer.error().find("not valid UTF-8"), std::string::npos) << answer.error();
            EXPECT_TRUE(base::is_valid_utf8(answer.error()));
        }
    }
}

// Three outcomes: /proc answers 0, a missing path below the temporary folder answers an unsigned
// byte count of its existing ancestor, and an empty path answers null.
TEST(CommandFreeSpace, AnswersBytesOfTheNearestExistingAncestorOrNull) {
    Surface s;
    // /proc always exists and never has free blocks, which makes the walk
    // visible without depending on how full a real disk is.
    auto proc = s.call("free_space", json{{"path", "/proc/no-such-dir/below"}});
    ASSERT_TRUE(proc) << proc.error();
    EXPECT_EQ(proc.value(), 0u);

    test_support::TempDir temp;
    auto missing = s.call("free_space", json{{"path", (temp / "a/b").string()}});
    ASSERT_TRUE(missing) << missing.error();
    EXPECT_TRUE(missing.value().is_number_unsigned());

    auto empty = s.call("free_space", json{{"path", ""}});
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().is_null());
}

} // namespace
} // namespace setup
