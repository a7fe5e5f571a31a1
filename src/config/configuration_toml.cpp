#include "config/configuration_toml.h"

#include "platform/nearest_name.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <toml++/toml.h>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "platform/hex_form.h"
#include "platform/nearest_name.h"

namespace varnix {
namespace {

// Thrown inside the parser only; ParseConfigFile turns it into the error text.
struct Refusal {
  std::string text;
};

[[noreturn]] void Refuse(const toml::node* node, const std::string& what) {
  const auto line = node != nullptr ? node->source().begin.line : 0;
  throw Refusal{line > 0 ? "line " + std::to_string(line) + ": " + what : what};
}

std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string Hex(int code) { return "0x" + HexForm(code & 0xFF); }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string TomlQuoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::vector<std::string> KeyShortForms(int row) {
  if (row < 0 || row >= kKeyCount) return {};
  const std::string_view name = keyconvtab[row].name;
  // Two legends of one character each, a blank between: "a A", "1 !", "- _".
  if (name.size() != 3 || name[1] != ' ' || name[0] == ' ' || name[2] == ' ') return {};
  if (SameName(name.substr(0, 1), name.substr(2, 1))) return {std::string(name.substr(0, 1))};
  return {std::string(name.substr(0, 1)), std::string(name.substr(2, 1))};
}

namespace {

std::string PinKey(int pin) { return "pin" + std::to_string(pin); }
std::string PortSection(int port) { return "Joy" + std::to_string(port); }

// The first entry of list whose text is name (letter case ignored), or -1.
int EntryNamed(const FormView& lists, ListId list, std::string_view name, int limit) {
  for (int i = 0; i < limit && i < lists.ItemCount(list); ++i)
    if (SameName(lists.ItemText(list, i), name)) return i;
  return -1;
}

int RowNamed(std::string_view name) {
  for (int row = 0; row < kKeyCount; ++row)
    if (SameName(keyconvtab[row].name, name)) return row;
  return -1;
}

// The row whose short form name is (letter case ignored), or -1.
int RowOfShortForm(std::string_view name) {
  for (int row = 0; row < kKeyCount; ++row)
    for (const std::string& form : KeyShortForms(row))
      if (SameName(form, name)) return row;
  return -1;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The edit distance of a and b, a swap of two neighbours counting as one.
std::size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// Names that people give keys that the lists call otherwise.
constexpr std::pair<const char*, const char*> kOtherNames[] = {
    {"enter", "Return"},       {"esc", "Escape"},          {"del", "Delete"},          {"ins", "Insert"},
    {"pgup", "Page Up"},       {"pgdn", "Page Down"},      {"pageup", "Page Up"},      {"pagedown", "Page Down"},
    {"ctrl", "Left Control"},  {"win", "Left GUI"},        {"windows", "Left GUI"},    {"super", "Left GUI"},
    {"meta", "Left GUI"},      {"menu", "App"},            {"spacebar", "Space"},      {"space bar", "Space"},
    {"bksp", "Backspace"},     {"prtsc", "Print Screen"},  {"print", "Print Screen"},  {"caps", "Caps Lock"},
};

// The entries of list (its first limit) that name most likely meant: a
// name people use for one of them, one of whose words it is, or one it is
// a slip of the keyboard away from; at most three, likeliest first.
std::vector<std::string> LikeliestEntries(const FormView& lists, ListId list, std::string_view name,
                                          int limit) {
  const std::string wanted = Lower(name);
  std::vector<std::pair<std::size_t, std::string>> scored;  // lower is likelier
  auto add = [&](std::size_t score, const std::string& entry) {
    for (auto& [s, e] : scored)
      if (e == entry) return void(s = std::min(s, score));
    scored.emplace_back(score, entry);
  };
  const int count = std::min(limit, lists.ItemCount(list));
  for (const auto& [other, entry] : kOtherNames)
    if (wanted == other && EntryNamed(lists, list, entry, count) >= 0) add(0, entry);
  for (int i = 0; i < count; ++i) {
    const std::string entry = lists.ItemText(list, i);
    const std::string lower = Lower(entry);
    for (std::size_t at = 0; at <= lower.size();) {
      const std::size_t end = std::min(lower.find(' ', at), lower.size());
      if (end > at && lower.compare(at, end - at, wanted) == 0) add(1, entry);
      at = end + 1;
    }
    const std::size_t distance = Distance(wanted, lower);
    if (wanted.size() >= 3 && distance <= std::max<std::size_t>(1, wanted.size() / 4)) add(1 + distance, entry);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [score, entry] : scored)
    if (out.size() < 3) out.push_back(entry);
  return out;
}

// "; did you mean "pin1"?" for a word that is a slip of one of names; "" else.
std::string Suggestion(std::string_view word, const std::vector<std::string>& names) {
  const std::string nearest = NearestName(word, names);
  return nearest.empty() ? std::string() : "; did you mean " + Quoted(nearest) + "?";
}

std::string Lowered(std::string_view s) {
  std::string text(s);
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// "A", "A" or "B", "A", "B" or "C".
std::string OneOf(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + Quoted(names[i]);
  return text;
}

// What the pin's list offers, for a message about a key it cannot take.
std::string WhatThePinTakes(const FormView& lists, ListId list, int limit) {
  const std::string first = lists.ItemText(list, 0), second = lists.ItemText(list, 1);
  if (limit == 2) return OneOf({first, second});
  if (first == second) return "a key or " + Quoted(first);
  return "a key, " + Quoted(first) + " or " + Quoted(second);
}

int RowOfUsage(std::int64_t code) {
  for (int row = 0; row < kKeyCount; ++row)
    if (keyconvtab[row].usage == code) return row;
  return -1;
}

class Reader {
 public:
  Reader(const FormView& lists, std::vector<std::string>& notes) : lists_(lists), notes_(notes) {}

  Configuration Read(const toml::table& root) {
    CheckHeader(root);
    Configuration config;
    for (Port port : kPorts) {
      const toml::node* node = root.get(PortSection(port));
      if (node == nullptr) Refuse(nullptr, "no [" + PortSection(port) + "] section");
      const toml::table* section = node->as_table();
      if (section == nullptr) Refuse(node, PortSection(port) + " must be a section ([" + PortSection(port) + "])");
      config.Port(port) = ReadPort(*section, port);
    }
    return config;
  }

 private:
  void CheckHeader(const toml::table& root) {
    const toml::node* format = root.get("format");
    if (format == nullptr || format->value<std::string>() != std::string(kConfigFormat))
      Refuse(format, "not a varnixcfg configuration file (it must say format = " + Quoted(kConfigFormat) + ")");
    const toml::node* version = root.get("version");
    if (version == nullptr) Refuse(format, "no version = " + std::to_string(kConfigVersion));
    const std::optional<std::int64_t> v = version->value_exact<std::int64_t>();
    if (!v || *v < 1) Refuse(version, "version must be a whole number from 1 upward");
    if (*v > kConfigVersion)
      Refuse(version, "written by a newer varnixcfg (version " + std::to_string(*v) + "; this one reads " +
                          std::to_string(kConfigVersion) + ")");
    for (const auto& [key, node] : root) {
      const std::string_view k = key.str();
      if (k != "format" && k != "version" && k != PortSection(1) && k != PortSection(2))
        Refuse(&node, "unknown setting " + Quoted(k) +
                          Suggestion(k, {"format", "version", PortSection(1), PortSection(2)}));
    }
  }

  PortConfiguration ReadPort(const toml::table& section, Port port) {
    PortConfiguration p;
    const std::string where = PortSection(port);
    for (const auto& [key, node] : section) {
      const std::string_view k = key.str();
      bool known = k == "type";
      for (int pin : kListPins) known = known || k == PinKey(pin);
      if (!known) {
        std::vector<std::string> names{"type"};
        for (int pin : kListPins) names.push_back(PinKey(pin));
        Refuse(&node, "unknown setting " + Quoted(k) + " in [" + where + "]" + Suggestion(k, names));
      }
    }
    if (const toml::node* type = section.get("type")) {
      const std::optional<std::string> name = type->value_exact<std::string>();
      if (!name) Refuse(type, "the type must be a name in quotes, such as " + Quoted(lists_.ItemText(TypeList(port), 0)));
      p.type = EntryNamed(lists_, TypeList(port), *name, kTypeCount);
      if (p.type < 0) {
        // A type is often named by one of its machines ("Atari", "MSX"): the
        // type whose name holds the word, else the nearest one.
        std::vector<std::string> types;
        for (int t = 0; t < kTypeCount; ++t) types.push_back(lists_.ItemText(TypeList(port), t));
        std::string meant;
        for (const std::string& t : types)
          if (meant.empty() && !name->empty() && Lowered(t).find(Lowered(*name)) != std::string::npos) meant = t;
        Refuse(type, "unknown joystick type " + Quoted(*name) +
                         (meant.empty() ? Suggestion(*name, types) : "; did you mean " + Quoted(meant) + "?"));
      }
    }
    for (Pin pin : kListPins)
      if (const toml::node* node = section.get(PinKey(pin))) p.Pin(pin) = ReadPin(*node, port, pin);
    return p;
  }

  int ReadPin(const toml::node& node, Port port, Pin pin) {
    const ListId list = PinList(port, pin);
    const std::string what = PortSection(port) + " pin " + std::to_string(pin);
    std::optional<std::string> name;
    std::optional<std::int64_t> usage;
    if (const auto* text = node.as_string()) {
      name = text->get();
    } else if (const auto* code = node.as_integer()) {
      usage = code->get();
    } else if (const toml::table* t = node.as_table()) {
      for (const auto& [key, part] : *t)
        if (key.str() != "key" && key.str() != "usage") Refuse(&part, "unknown setting " + Quoted(key.str()) + " for " + what);
      if (const toml::node* k = t->get("key")) {
        name = k->value_exact<std::string>();
        if (!name) Refuse(k, "the key of " + what + " must be a name in quotes");
      }
      if (const toml::node* u = t->get("usage")) {
        usage = u->value_exact<std::int64_t>();
        if (!usage) Refuse(u, "the usage of " + what + " must be a whole number, such as 0x04");
      }
      if (!name && !usage) Refuse(&node, what + " needs a key, a usage or both");
    } else {
      Refuse(&node, what + " must be a key name, a usage code or { key = ..., usage = ... }");
    }

    const int limit = PinChoiceCount(pin);
    const std::string cannot = ": it takes " + WhatThePinTakes(lists_, list, limit);
    if (!usage) {
      const int entry = EntryNamed(lists_, list, *name, limit);
      if (entry >= 0) return entry;
      const int short_row = RowOfShortForm(*name);
      if (short_row >= 0 && short_row < limit) return short_row;
      bool elsewhere = RowNamed(*name) >= 0 || short_row >= 0;  // another pin's entry, such as "GND"
      for (Pin other : kListPins) elsewhere = elsewhere || EntryNamed(lists_, PinList(port, other), *name, PinChoiceCount(other)) >= 0;
      if (elsewhere) Refuse(&node, what + " cannot take " + Quoted(*name) + cannot);
      const std::vector<std::string> likely = LikeliestEntries(lists_, list, *name, limit);
      Refuse(&node, "unknown key " + Quoted(*name) + " for " + what +
                        (likely.empty() ? std::string() : "; did you mean " + OneOf(likely) + "?"));
    }
    const int row = RowOfUsage(*usage);
    if (row < 0) Refuse(&node, "usage " + std::to_string(*usage) + " of " + what + " is no key's code");
    if (row >= limit) Refuse(&node, what + " cannot take " + Quoted(keyconvtab[row].name) + cannot);
    if (name) {
      const std::string shown = lists_.ItemText(list, row);
      if (!SameName(*name, shown) && !SameName(*name, keyconvtab[row].name) && RowOfShortForm(*name) != row) {
        const int other = EntryNamed(lists_, list, *name, limit);
        if (other >= 0)
          Refuse(&node, what + ": " + Quoted(*name) + " has usage " + Hex(keyconvtab[other].usage) + ", not " +
                            Hex(static_cast<int>(*usage)));
        notes_.push_back("line " + std::to_string(node.source().begin.line) + ": " + what + ": " + Quoted(*name) +
                         " taken by its usage " + Hex(static_cast<int>(*usage)) + " as " + Quoted(shown));
      }
    }
    return row;
  }

  const FormView& lists_;
  std::vector<std::string>& notes_;
};

// The text of line (1 upward), without its line end.
std::string_view LineOf(std::string_view text, std::size_t line) {
  std::size_t start = 0;
  for (std::size_t n = 1; n < line && start != std::string_view::npos; ++n) {
    start = text.find('\n', start);
    if (start != std::string_view::npos) ++start;
  }
  if (start == std::string_view::npos || start > text.size()) return {};
  const std::size_t end = text.find('\n', start);
  std::string_view l = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

// The key or table that a line gives: "pin1" of "\"pin1\" = 1", "Joy1" of "[Joy1]".
std::string KeyOfLine(std::string_view line) {
  std::size_t i = line.find_first_not_of(" \t[");
  if (i == std::string_view::npos) return {};
  if (line[i] == '"' || line[i] == '\'') {
    const char quote = line[i];
    std::string key;
    for (++i; i < line.size() && line[i] != quote; ++i) {
      if (quote == '"' && line[i] == '\\' && i + 1 < line.size()) ++i;
      key += line[i];
    }
    return key;
  }
  const std::size_t end = line.find_first_of(" \t=]", i);
  return std::string(line.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i));
}

// The parser's message in the file's own terms, where its words would
// mislead: a string left open (which it calls a control character, the
// line's end), a setting given twice (whose name it garbles when quoted).
std::string ParseProblem(std::string_view text, const toml::parse_error& e) {
  const std::string description(e.description());
  const auto line = static_cast<std::size_t>(e.source().begin.line);
  const auto column = static_cast<std::size_t>(e.source().begin.column);
  const std::string_view l = LineOf(text, line);
  const bool in_string = description.find("parsing string") != std::string::npos ||
                         description.find("parsing literal string") != std::string::npos;
  if (in_string && (description.find("control characters") != std::string::npos ||
                    description.find("end-of-file") != std::string::npos)) {
    if (column == 0 || column > l.size()) return "a string is not closed: its closing quote is missing";
    char code[8];
    std::snprintf(code, sizeof code, "\\u%04X", static_cast<unsigned>(static_cast<unsigned char>(l[column - 1])));
    return std::string("a string holds a control character; write it as ") + code;
  }
  if (description.find("cannot redefine existing") != std::string::npos) {
    const std::string key = KeyOfLine(l);
    return key.empty() ? "a setting is given twice" : Quoted(key) + " is given twice";
  }
  // Anything else the reader found is no configuration file at all (a
  // picture, a text of another kind): said so, with the reader's words.
  return "not a varnixcfg configuration file: it cannot be read as TOML (" + description + ")";
}

}  // namespace

ParsedConfig ParseConfigFile(std::string_view text, const FormView& lists) {
  ParsedConfig result;
  try {
    const toml::table root = toml::parse(text);
    result.config = Reader(lists, result.notes).Read(root);
    result.ok = true;
  } catch (const toml::parse_error& e) {
    const auto line = e.source().begin.line;
    result.error = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + ParseProblem(text, e);
  } catch (const Refusal& r) {
    result.error = r.text;
  }
  if (!result.ok) result.notes.clear();
  return result;
}

std::string FormatConfigFile(const Configuration& config, const FormView& lists) {
  // Written by hand rather than through the parser's own writer, which sorts
  // the keys (the type would come last) and drops the comments.
  std::string out =
      "# A VARNIX adapter configuration for varnixcfg: both ports' joystick type and the key of\n"
      "# each pin, named as the lists show them, with the key's USB usage code (the code decides).\n"
      "# The pins that the type fixes are only named here, so that an edit cannot contradict it.\n"
      "format = " + TomlQuoted(kConfigFormat) + "\nversion = " + std::to_string(kConfigVersion) + "\n";
  for (Port port : kPorts) {
    const PortConfiguration& p = config.Port(port);
    out += "\n[" + PortSection(port) + "]\n";
    if (p.type >= 0 && p.type < kTypeCount) out += "type = " + TomlQuoted(lists.ItemText(TypeList(port), p.type)) + "\n";
    for (Pin pin : kListPins) {
      const ListId list = PinList(port, pin);
      const std::string function = "  # " + PinCaption(p.type, pin) + "\n";
      if (const int fixed = FixedEntry(p.type, pin); fixed >= 0) {
        out += "# " + PinKey(pin) + ": fixed at " + TomlQuoted(lists.ItemText(list, fixed)) + " by the type" + function;
        continue;
      }
      const int key = p.Pin(pin);
      if (key < 0 || key >= PinChoiceCount(pin)) continue;
      std::string name = TomlQuoted(lists.ItemText(list, key)) + ",";
      name.resize(std::max<std::size_t>(name.size(), 16), ' ');
      out += PinKey(pin) + " = { key = " + name + " usage = " + Hex(keyconvtab[key].usage) + " }" + function;
    }
  }
  return out;
}

}  // namespace varnix
