#pragma once

#include "commands/log_file.h"
#include "engine/run_log.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace setup {

// The log a user can hand to support: each install run appends a section of
// plain text to setup.log in the support log directory, stating when and how
// it ran, what it found, what it downloaded, every program it started and
// how the run ended. It holds what the run reports and nothing else: no
// environment variables, no page traffic. Nothing it meets, a full disk or
// memory running out, reaches the run.
class SupportLog : public linux_setup::RunLog {
public:
    explicit SupportLog(LogFile file);

    void run_started(const linux_setup::RunStartFacts& facts) override;
    void system_detected(const linux_setup::SystemFacts& facts) override;
    void package_downloaded(const linux_setup::DownloadFacts& facts) override;
    void command_ended(const linux_setup::CommandFacts& facts) override;
    void run_ended(const linux_setup::RunOutcomeFacts& facts) override;

private:
    // One entry: its lines, each marked with the seconds since the run began.
    void write(std::string_view lines);

    LogFile file_;
    std::chrono::steady_clock::time_point started_;
};

// The user's state directory's folder for the setup program.
std::filesystem::path support_log_directory();

// This run's support log in support_log_directory().
std::unique_ptr<linux_setup::RunLog> open_support_log();

} // namespace setup
