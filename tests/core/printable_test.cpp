// Text from outside shown on a terminal: control characters and broken
// UTF-8 escaped, everything else as it was; and the GNU long-option forms
// that both programs read alike.
#include <gtest/gtest.h>

#include "platform/long_options.h"
#include "platform/printable.h"

namespace varnix {
namespace {

TEST(Printable, EscapesWhatATerminalWouldActOnAndKeepsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"game.toml", "game.toml"},
      {"\\ | and \"quotes\"", "\\ | and \"quotes\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x95\xb9", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x95\xb9"},  // UTF-8 kept
      {"a\nvarnixcfg: done", "a\\nvarnixcfg: done"},                                            // a forged line
      {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},                                                // the title
      {"\x1b[2J\r\t", "\\x1b[2J\\r\\t"},
      {std::string("nul\0here", 8), "nul\\x00here"},
      {"del\x7f", "del\\x7f"},
      {"\xc2\x9b" "2J", "\\xc2\\x9b2J"},     // a C1 control (CSI) in UTF-8
      {"\x9b" "2J", "\\x9b2J"},              // the same byte alone
      {"\xff\xfe", "\\xff\\xfe"},            // not UTF-8
      {"\xe2\x82", "\\xe2\\x82"},            // cut short
      {"\xc0\xaf", "\\xc0\\xaf"},            // overlong
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},   // a surrogate
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(Printable(text), shown) << shown;
}

TEST(LongOptions, UniquePrefixesEmptyValuesAndFlagsGivenValues) {
  const std::vector<LongOption> options{{"image", true}, {"state", true}, {"stop-after", true}, {"help", false}};
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out;  // empty: refused
    std::string error;
  };
  const Case cases[] = {
      {{"--im", "x", "--sta=s", "--stop=3"}, {"--image", "x", "--state=s", "--stop-after=3"}, ""},
      {{"--state=", "-i", "--he"}, {"--state", "", "-i", "--help"}, ""},
      {{"--colour", "--", "--im"}, {"--colour", "--", "--im"}, ""},  // unknown kept; nothing after "--" touched
      {{"--s", "x"}, {}, "option '--s' is ambiguous (--state, --stop-after)"},
      {{"--help=yes"}, {}, "option '--help' takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> out;
    std::string error;
    EXPECT_EQ(ExpandLongOptions(c.args, options, out, error), !c.out.empty());
    if (!c.out.empty()) {
      EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace varnix
