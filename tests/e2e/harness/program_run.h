// A program's command line run to its end, as a user at a shell runs it: for
// the end-to-end tests that run varnixcfg's commands (through the X display
// or through the device).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "harness/e2e_harness.h"
#include "support/test_folder.h"

namespace varnix::e2e {

// Runs program with args and the environment changed by env, its standard
// output and error going to log_path; returns its exit status, with what it
// wrote in out. The test fails when it cannot start or is still running
// after limit, and -1 then stands for its status.
inline int RunToEnd(const std::string& program, const std::vector<std::string>& args,
                    const std::map<std::string, std::string>& env, const std::string& log_path, std::string& out,
                    std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string error;
  auto child = Child::Start(argv, env, log_path, error);
  EXPECT_TRUE(child.has_value()) << error;
  if (!child) return -1;
  const std::optional<int> status = child->Wait(limit);
  EXPECT_TRUE(status.has_value()) << "still running";
  out = test::FileText(log_path);
  return status.value_or(-1);
}

}  // namespace varnix::e2e
