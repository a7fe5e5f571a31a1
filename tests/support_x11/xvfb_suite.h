// A test suite's own Xvfb: started before the suite's first test and
// stopped after its last, so that the tests of one suite share a server
// (and what it keeps between clients: the keymap, the lock state). A test
// fails at once, with the server's reason, when it did not start.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "xvfb_server.h"

namespace varnix::x11test {

class XvfbSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<XvfbServer>();
    start_error_.clear();
    server_->Start(start_error_);
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override { ASSERT_TRUE(server_->running()) << start_error_; }

  static XvfbServer& server() { return *server_; }
  static const std::string& display() { return server_->display(); }

 private:
  inline static std::unique_ptr<XvfbServer> server_;
  inline static std::string start_error_;
};

}  // namespace varnix::x11test
