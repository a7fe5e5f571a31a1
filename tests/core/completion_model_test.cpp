// The lists' typing completion on its own: the table of keystroke sequences
// against the real lists' entries, and the edits that no key of the table
// makes (a paste, a cut, positions out of range).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

#include "config/port_settings.h"
#include "support/completion_cases.h"
#include "form/memory_form.h"
#include "form/completion_model.h"

namespace varnix {
namespace {

using completion_cases::Case;

std::u16string U16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// One list of the window as the creation handler fills it.
class ListEntries : public CompletionEntries {
 public:
  ListEntries(const MemoryForm& form, std::string list) : form_(form), list_(std::move(list)) {}
  int EntryCount() const override { return form_.ItemCount(list_); }
  std::u16string EntryText(int index) const override { return U16(form_.ItemText(list_, index)); }

 private:
  const MemoryForm& form_;
  std::string list_;
};

// The field after a case's pick and keys. Caret moves are the field's own:
// they collapse the highlight, Left and Right to its ends as edit fields do.
CompletionField RunKeys(const Case& c, const CompletionEntries& entries) {
  CompletionField f = Pick(c.pick >= 0 ? c.pick : 0, entries);
  f.highlight_start = 0;  // entered with Tab: all of the text highlighted
  f.highlight_length = static_cast<int>(f.text.size());
  auto move_to = [&f](int at) {
    f.highlight_start = std::clamp(at, 0, static_cast<int>(f.text.size()));
    f.highlight_length = 0;
  };
  for (const char* k = c.keys; *k != '\0'; ++k) {
    switch (*k) {
      case completion_cases::kBackspace: f = Backspace(f, entries); break;
      case completion_cases::kDelete: f = DeleteForward(f, entries); break;
      case completion_cases::kHome: move_to(0); break;
      case completion_cases::kEnd: move_to(static_cast<int>(f.text.size())); break;
      case completion_cases::kLeft: move_to(f.highlight_length > 0 ? f.highlight_start : f.caret() - 1); break;
      case completion_cases::kRight: move_to(f.highlight_length > 0 ? f.caret() : f.caret() + 1); break;
      default: f = TypeText(f, std::u16string(1, static_cast<char16_t>(*k)), entries); break;
    }
  }
  return f;
}

class CompletionModelTest : public ::testing::TestWithParam<Case> {
 protected:
  CompletionModelTest() { BuildPinLists(form); }
  MemoryForm form;
};

TEST_P(CompletionModelTest, KeysGiveTheFieldAndSelection) {
  const Case& c = GetParam();
  const ListEntries entries(form, c.list);
  const CompletionField f = RunKeys(c, entries);
  EXPECT_EQ(Narrow(f.text), c.text);
  EXPECT_EQ(Narrow(f.text.substr(static_cast<std::size_t>(f.highlight_start),
                                 static_cast<std::size_t>(f.highlight_length))),
            c.highlight);
  EXPECT_EQ(f.selected, c.selected);
  // What will be sent is what the field shows: the selected entry reads as
  // the field does, letter case aside.
  if (f.selected >= 0) {
    auto lower = [](std::string t) {
      for (char& ch : t) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return t;
    };
    EXPECT_EQ(lower(Narrow(entries.EntryText(f.selected))), lower(Narrow(f.text)));
  }
}

INSTANTIATE_TEST_SUITE_P(Keystrokes, CompletionModelTest, ::testing::ValuesIn(completion_cases::kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CompletionModel, PasteCutAndPositionsOutOfRange) {
  MemoryForm form;
  BuildPinLists(form);
  const ListEntries joy(form, "Joy1Type");
  // A paste at the end completes like typing.
  CompletionField f = TypeText(CompletionField{}, u"atari", joy);
  EXPECT_EQ(f, (CompletionField{u"atari / Commodore C64", 5, 16, 2}));
  // A cut (or an undo) leaves text: it is taken as it stands.
  EXPECT_EQ(EditedTo(u"AMSTRAD cpc", 11, joy), (CompletionField{u"AMSTRAD cpc", 11, 0, 1}));
  EXPECT_EQ(EditedTo(u"Amstrad", 7, joy), (CompletionField{u"Amstrad", 7, 0, -1}));
  EXPECT_EQ(EditedTo(u"", 3, joy), (CompletionField{u"", 0, 0, -1}));
  // A highlight reaching past the text is cut to it; a caret before it, to 0.
  EXPECT_EQ(TypeText(CompletionField{u"cus", 1, 99, 0}, u"u", joy), (CompletionField{u"custom", 2, 4, 0}));
  EXPECT_EQ(Backspace(CompletionField{u"mu", -5, 0, -1}, joy), (CompletionField{u"mu", -5, 0, -1}));
  // Nothing typed changes nothing.
  const CompletionField same{u"Custom", 0, 6, 0};
  EXPECT_EQ(TypeText(same, u"", joy), same);
  EXPECT_EQ(Pick(5, joy), CompletionField{});
  EXPECT_EQ(Pick(-1, joy), CompletionField{});
}

}  // namespace
}  // namespace varnix
