// The adapters the hand-shake allows, each alone and in a few mixes: the
// rows of the tables that run Read, Write and Verify against every backend
// the tests can drive.
#pragma once

#include <string>
#include <vector>

#include "sim/emulated_adapter.h"

namespace varnix::test {

struct AdapterVariant {
  std::string name;
  AdapterConfig config;  // its image is the table's to set
};

inline std::vector<AdapterVariant> AdapterVariants() {
  auto with = [](auto change) {
    AdapterConfig c;
    change(c);
    return c;
  };
  return {
      {"plain", {}},
      {"end acknowledged at once", with([](AdapterConfig& c) { c.end_ack_ms = 0; })},
      {"end acknowledged 3 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 3; })},
      {"end acknowledged 10 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 10; })},
      {"end acknowledged 25 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 25; })},
      {"end acknowledged blindly at once", with([](AdapterConfig& c) { c.end_ack_ms = 0, c.end_ack_blind = true; })},
      {"end acknowledged blindly 3 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 3, c.end_ack_blind = true; })},
      {"end acknowledged blindly 60 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 60, c.end_ack_blind = true; })},
      {"end acknowledged blindly 300 ms later", with([](AdapterConfig& c) { c.end_ack_ms = 300, c.end_ack_blind = true; })},
      {"jitter up to 400 ms", with([](AdapterConfig& c) { c.jitter_ms = 400, c.seed = 3; })},
      {"Caps before Num", with([](AdapterConfig& c) { c.caps_first = true; })},
      {"presses 25 ms apart", with([](AdapterConfig& c) { c.press_gap_ms = 25; })},
      {"first pair 900 ms late", with([](AdapterConfig& c) { c.late_pair = 0, c.late_ms = 900; })},
      {"last pair 900 ms late", with([](AdapterConfig& c) { c.late_pair = 63, c.late_ms = 900; })},
      {"mix: end at 3 ms, Caps first, 20 ms apart", with([](AdapterConfig& c) {
         c.end_ack_ms = 3, c.caps_first = true, c.press_gap_ms = 20;
       })},
      {"mix: blind end at 10 ms, jitter 60, pair 40 late", with([](AdapterConfig& c) {
         c.end_ack_ms = 10, c.end_ack_blind = true, c.jitter_ms = 60, c.seed = 5, c.late_pair = 40, c.late_ms = 700;
       })},
      {"mix: end at once, Caps first, jitter 30, 15 ms apart, delay 5", with([](AdapterConfig& c) {
         c.answer_delay_ms = 5, c.end_ack_ms = 0, c.caps_first = true, c.jitter_ms = 30, c.seed = 11,
         c.press_gap_ms = 15;
       })},
  };
}

}  // namespace varnix::test
