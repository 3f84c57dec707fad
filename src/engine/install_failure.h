#pragma once

#include <string>
#include <string_view>

namespace linux_setup {

// Why an installation step failed. The page picks its wording by the kind's
// name, so the names are part of the wire format.
enum class FailureKind { Network, Payload, Launch, Exit };

constexpr std::string_view failure_kind_name(FailureKind kind) {
    switch (kind) {
    case FailureKind::Network:
        return "network";
    case FailureKind::Payload:
        return "payload";
    case FailureKind::Launch:
        return "launch";
    case FailureKind::Exit:
        return "exit";
    }
    return "exit";
}

// The failure value of every step of an install run. `message` reaches the
// user unchanged as the failure's details.
struct InstallFailure {
    FailureKind kind;
    std::string message;

    static InstallFailure network(std::string message) {
        return {FailureKind::Network, std::move(message)};
    }
    static InstallFailure payload(std::string message) {
        return {FailureKind::Payload, std::move(message)};
    }
    static InstallFailure launch(std::string message) {
        return {FailureKind::Launch, std::move(message)};
    }
    static InstallFailure exit(std::string message) {
        return {FailureKind::Exit, std::move(message)};
    }
    // The program is ending and asked the run to stop.
    static InstallFailure cancelled() { return {FailureKind::Exit, "installation cancelled"}; }

    bool operator==(const InstallFailure&) const = default;
};

} // namespace linux_setup
