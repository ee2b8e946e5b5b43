#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelctl::platform::term {

enum class KeyType {
  Runes,      // typed text (one rune), or a whole pasted text
  Ctrl,       // a control byte: Key::ctrl names it ('c' for Ctrl+C)
  Enter,
  Tab,
  ShiftTab,
  Backspace,
  Delete,
  Insert,
  Esc,
  Up,
  Down,
  Right,
  Left,
  Home,
  End,
  PageUp,
  PageDown,
  Unknown,    // a sequence we do not know; Key::text holds its bytes
};

// Modifier bits carried by escape sequences ("\x1b[1;5A" is Ctrl+Up) or by
// an Esc prefix (Alt).
inline constexpr unsigned kModShift = 1;
inline constexpr unsigned kModAlt = 2;
inline constexpr unsigned kModCtrl = 4;

struct Key {
  KeyType type = KeyType::Unknown;
  std::string text;   // Runes: UTF-8 text; Unknown: the raw bytes
  char ctrl = 0;      // Ctrl: 'a'..'z', '@', '\\', ']', '^' or '_'
  unsigned mods = 0;  // kMod* bits
  bool paste = false; // Runes that arrived as a bracketed paste

  bool IsCtrl(char c) const { return type == KeyType::Ctrl && ctrl == c && mods == 0; }
  bool Is(KeyType t) const { return type == t && mods == 0; }

  // A readable name: "a", "ctrl+c", "enter", "alt+up", "esc", "unknown".
  std::string String() const;

  bool operator==(const Key&) const = default;
};

// Turns the bytes a terminal sends into keys. Bytes are pushed as they
// arrive; Next hands out each key once its bytes are complete. A lone Esc
// and the start of an escape sequence look alike, so the caller waits a
// moment for more bytes and then calls Next with flush set, which decodes
// what is there as it is (a lone "\x1b" becomes the Esc key).
class KeyDecoder {
 public:
  void Push(std::string_view bytes) { buf_.append(bytes); }

  // The next key, or nothing when the buffered bytes are empty or could
  // still be the beginning of a longer sequence (unless flush is set).
  std::optional<Key> Next(bool flush = false);

  bool Empty() const { return buf_.empty(); }

  // An unfinished bracketed paste: it waits for its end marker however
  // long that takes (only the end of input flushes it).
  bool InPaste() const;

 private:
  std::optional<Key> escape(bool flush);
  std::optional<Key> paste(bool flush);
  std::optional<Key> plain(std::size_t at, bool flush, std::size_t& used) const;
  Key take(std::size_t n, Key key);

  std::string buf_;
  std::size_t pasteScanned_ = 0;  // how far the paste end marker was searched
};

}  // namespace zelctl::platform::term
