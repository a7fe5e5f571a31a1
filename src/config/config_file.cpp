#include "config/config_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>

#include <toml++/toml.h>

#include "config/key_table.h"
#include "config/port_settings.h"
#include "link/led_link.h"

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

// For messages: it escapes nothing. Text that goes into a file passes through TomlQuoted instead.
std::string Quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

std::string Hex(int code) { return "0x" + HexForm(code & 0xFF); }

// Folds A to Z by hand, so the result does not depend on the locale. Other bytes, such as those of
// UTF-8 letters, have to match exactly.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A TOML basic string.
std::string TomlString(std::string_view s) {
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

std::string PinKey(int pin) { return "pin" + std::to_string(pin); }
std::string PortSection(int port) { return "Joy" + std::to_string(port); }

// The first entry of list whose text is name (letter case ignored), or -1.
int EntryNamed(const FormView& lists, const std::string& list, std::string_view name, int limit) {
  for (int i = 0; i < limit && i < lists.ItemCount(list); ++i)
    if (SameName(lists.ItemText(list, i), name)) return i;
  return -1;
}

// Searches the key table's own names, which can differ from the text that a pin's list shows for
// the same row.
int RowNamed(std::string_view name) {
  for (int row = 0; row < kKeyCount; ++row)
    if (SameName(keyconvtab[row].name, name)) return row;
  return -1;
}

// Takes the full 64 bits of the file's number, so that a value too large for a code is not cut
// down to a valid one: 0x104 does not find the key with 0x04.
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
    for (int port = 1; port <= kPortCount; ++port) {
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
    // The format must match exactly, letter case included. A missing one is refused without a line
    // number, since there is no node to point at.
    if (format == nullptr || format->value<std::string>() != std::string(kConfigFormat))
      Refuse(format, "not a varnixcfg configuration file (it must say format = " + Quoted(kConfigFormat) + ")");
    const toml::node* version = root.get("version");
    // With no version to point at, the message gives the line of the format.
    if (version == nullptr) Refuse(format, "no version = " + std::to_string(kConfigVersion));
    // value_exact does no conversion, so 1.0 and "1" are refused too.
    const std::optional<std::int64_t> v = version->value_exact<std::int64_t>();
    if (!v || *v < 1) Refuse(version, "version must be a whole number from 1 upward");
    if (*v > kConfigVersion)
      Refuse(version, "written by a newer varnixcfg (version " + std::to_string(*v) + "; this one reads " +
                          std::to_string(kConfigVersion) + ")");
    // Runs after the version check, so that a file of a newer version is reported as newer and not
    // for a setting that this one does not know. Unknown names are refused because a mistyped one
    // would otherwise be dropped silently.
    for (const auto& [key, node] : root) {
      const std::string_view k = key.str();
      if (k != "format" && k != "version" && k != PortSection(1) && k != PortSection(2))
        Refuse(&node, "unknown setting " + Quoted(k));
    }
  }

  PortConfiguration ReadPort(const toml::table& section, int port) {
    PortConfiguration p;
    const std::string where = PortSection(port);
    for (const auto& [key, node] : section) {
      const std::string_view k = key.str();
      bool known = k == "type";
      for (int pin : kListPins) known = known || k == PinKey(pin);
      if (!known) Refuse(&node, "unknown setting " + Quoted(k) + " in [" + where + "]");
    }
    if (const toml::node* type = section.get("type")) {
      const std::optional<std::string> name = type->value_exact<std::string>();
      if (!name) Refuse(type, "the type must be a name in quotes, such as " + Quoted(lists_.ItemText(TypeListName(port), 0)));
      p.type = EntryNamed(lists_, TypeListName(port), *name, kTypeCount);
      if (p.type < 0) Refuse(type, "unknown joystick type " + Quoted(*name));
    }
    for (int pin : kListPins)
      if (const toml::node* node = section.get(PinKey(pin))) p.Pin(pin) = ReadPin(*node, port, pin);
    return p;
  }

  int ReadPin(const toml::node& node, int port, int pin) {
    const std::string list = PinListName(port, pin);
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
    if (!usage) {
      const int entry = EntryNamed(lists_, list, *name, limit);
      if (entry >= 0) return entry;
      if (RowNamed(*name) >= 0) Refuse(&node, what + " cannot take " + Quoted(*name));
      Refuse(&node, "unknown key " + Quoted(*name) + " for " + what);
    }
    const int row = RowOfUsage(*usage);
    if (row < 0) Refuse(&node, "usage " + std::to_string(*usage) + " of " + what + " is no key's code");
    if (row >= limit) Refuse(&node, what + " cannot take " + Quoted(keyconvtab[row].name));
    if (name) {
      const std::string shown = lists_.ItemText(list, row);
      if (!SameName(*name, shown) && !SameName(*name, keyconvtab[row].name)) {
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

}  // namespace

ParsedConfig ParseConfigFile(std::string_view text, const FormView& lists) {
  ParsedConfig result;
  try {
    const toml::table root = toml::parse(text);
    result.config = Reader(lists, result.notes).Read(root);
    result.ok = true;
  } catch (const toml::parse_error& e) {
    const auto line = e.source().begin.line;
    result.error = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + std::string(e.description());
  } catch (const Refusal& r) {
    result.error = r.text;
  }
  if (!result.ok) result.notes.clear();
  return result;
}

std::string FormatConfigFile(const Configuration& config, const FormView& lists) {
  // Written by hand rather than through the parser's own writer, which sorts
  // the keys (the type would come last) and drops the comment.
  std::string out =
      "# A VARNIX adapter configuration for varnixcfg: both ports' joystick type and the key of\n"
      "# each pin, named as the lists show them, with the key's USB usage code (the code decides).\n"
      "format = " + TomlString(kConfigFormat) + "\nversion = " + std::to_string(kConfigVersion) + "\n";
  for (int port = 1; port <= kPortCount; ++port) {
    const PortConfiguration& p = config.Port(port);
    out += "\n[" + PortSection(port) + "]\n";
    if (p.type >= 0 && p.type < kTypeCount) out += "type = " + TomlString(lists.ItemText(TypeListName(port), p.type)) + "\n";
    for (int pin : kListPins) {
      const int key = p.Pin(pin);
      if (key < 0 || key >= PinChoiceCount(pin)) continue;
      std::string name = TomlString(lists.ItemText(PinListName(port, pin), key)) + ",";
      name.resize(std::max<std::size_t>(name.size(), 16), ' ');
      out += PinKey(pin) + " = { key = " + name + " usage = " + Hex(keyconvtab[key].usage) + " }\n";
    }
  }
  return out;
}

}  // namespace varnix
