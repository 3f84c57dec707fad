#pragma once

#include <string>
#include <vector>

namespace test_support {

// Runs argv (argv[0] looked up on PATH) with its standard output discarded
// and waits for it; throws "<name> failed" unless it exits with status 0.
// `name` defaults to argv[0].
void run_quietly(const std::vector<std::string>& argv, const std::string& name = {});

} // namespace test_support
