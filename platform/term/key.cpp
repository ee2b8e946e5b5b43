/*
 * Cuts a growing buffer of terminal bytes into keys, one per call. Next looks at the first byte:
 * Esc leads to escape, which tells pastes, "\x1b[" sequences, "\x1bO" sequences and Alt-prefixed
 * keys apart, and other bytes go to plain. A branch that lacks bytes returns nothing and leaves
 * the buffer as it was, so a later Push can complete the key. A branch that settles on a key
 * removes its bytes through take. With flush set, a non-empty buffer always gives up at least one
 * byte, so a loop over Next(true) drains it.
 */
#include "platform/term/key.hpp"

#include <string>
#include <utility>
#include <vector>

#include "platform/text/text.hpp"

namespace zelctl::platform::term {

namespace {

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

Key named(KeyType type, unsigned mods = 0) {
  Key k;
  k.type = type;
  k.mods = mods;
  return k;
}

Key unknown(std::string_view raw) {
  Key k;
  k.type = KeyType::Unknown;
  k.text = std::string(raw);
  return k;
}

// The key of one control byte (below 0x20, or DEL).
Key control(unsigned char b) {
  switch (b) {
    case '\r':
    case '\n':
      return named(KeyType::Enter);
    case '\t':
      return named(KeyType::Tab);
    case 0x08:
    case 0x7F:
      return named(KeyType::Backspace);
    case 0x1B:
      return named(KeyType::Esc);
    default:
      break;
  }
  Key k;
  k.type = KeyType::Ctrl;
  if (b == 0) {
    k.ctrl = '@';
  } else if (b <= 0x1A) {
    // 0x03 gives 'a' + 3 - 1, which is 'c'.
    k.ctrl = static_cast<char>('a' + b - 1);
  } else {
    // Only 0x1C to 0x1F get here, since Esc and DEL returned above, so the index stays within 0 to
    // 3: 0x1D gives ']'.
    k.ctrl = "\\]^_"[b - 0x1C];
  }
  return k;
}

// The number of bytes a UTF-8 sequence with this first byte has, or 0 when
// the byte cannot start one.
std::size_t utf8Length(unsigned char b) {
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF.
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// "\x1b[" params final: the key, or Unknown.
Key csiKey(std::string_view raw, std::string_view params, char final) {
  // An omitted number is kept as -1: "1;5" gives {1, 5} and no parameters give {-1}, so nums[0]
  // always exists.
  std::vector<int> nums;
  int cur = -1;
  for (char c : params) {
    if (c >= '0' && c <= '9') {
      cur = (cur < 0 ? 0 : cur) * 10 + (c - '0');
      // Checked after each digit, so cur never exceeds 1000009 and cannot overflow however many
      // digits arrive.
      if (cur > 100000) return unknown(raw);
    } else if (c == ';') {
      nums.push_back(cur);
      cur = -1;
    } else {
      return unknown(raw);  // private parameters ("<", "?", ...) are not keys
    }
  }
  nums.push_back(cur);
  unsigned mods = 0;
  // The second number is the modifier bits plus one: 5 gives 4 (Ctrl), 3 gives 2 (Alt). An omitted
  // number or 1 means none, and the mask drops bits that have no kMod constant.
  if (nums.size() >= 2 && nums[1] > 1) mods = static_cast<unsigned>(nums[1] - 1) & 7u;
  switch (final) {
    case 'A':
      return named(KeyType::Up, mods);
    case 'B':
      return named(KeyType::Down, mods);
    case 'C':
      return named(KeyType::Right, mods);
    case 'D':
      return named(KeyType::Left, mods);
    case 'H':
      return named(KeyType::Home, mods);
    case 'F':
      return named(KeyType::End, mods);
    case 'Z':
      // The type already says shift; keeping the modifier too would name the key
      // "shift+shift+tab".
      return named(KeyType::ShiftTab);
    case '~':
      switch (nums[0]) {
        case 1:
        case 7:
          return named(KeyType::Home, mods);
        case 2:
          return named(KeyType::Insert, mods);
        case 3:
          return named(KeyType::Delete, mods);
        case 4:
        case 8:
          return named(KeyType::End, mods);
        case 5:
          return named(KeyType::PageUp, mods);
        case 6:
          return named(KeyType::PageDown, mods);
        default:
          break;
      }
      break;
    default:
      break;
  }
  return unknown(raw);
}

// This form has a single byte after "\x1bO" and no parameters, so its keys carry no modifiers.
Key ss3Key(std::string_view raw, char c) {
  switch (c) {
    case 'A':
      return named(KeyType::Up);
    case 'B':
      return named(KeyType::Down);
    case 'C':
      return named(KeyType::Right);
    case 'D':
      return named(KeyType::Left);
    case 'H':
      return named(KeyType::Home);
    case 'F':
      return named(KeyType::End);
    default:
      return unknown(raw);
  }
}

}  // namespace

// Modifiers come first, in a fixed order, so Ctrl+C with Alt reads "alt+ctrl+c". Pasted text is
// returned whole, control bytes included.
std::string Key::String() const {
  std::string s;
  if (mods & kModCtrl) s += "ctrl+";
  if (mods & kModAlt) s += "alt+";
  if (mods & kModShift) s += "shift+";
  switch (type) {
    case KeyType::Runes:
      return s + text;
    case KeyType::Ctrl:
      return s + "ctrl+" + ctrl;
    case KeyType::Enter:
      return s + "enter";
    case KeyType::Tab:
      return s + "tab";
    case KeyType::ShiftTab:
      return s + "shift+tab";
    case KeyType::Backspace:
      return s + "backspace";
    case KeyType::Delete:
      return s + "delete";
    case KeyType::Insert:
      return s + "insert";
    case KeyType::Esc:
      return s + "esc";
    case KeyType::Up:
      return s + "up";
    case KeyType::Down:
      return s + "down";
    case KeyType::Right:
      return s + "right";
    case KeyType::Left:
      return s + "left";
    case KeyType::Home:
      return s + "home";
    case KeyType::End:
      return s + "end";
    case KeyType::PageUp:
      return s + "pgup";
    case KeyType::PageDown:
      return s + "pgdown";
    case KeyType::Unknown:
      break;
  }
  return s + "unknown";
}

bool KeyDecoder::InPaste() const { return buf_.starts_with(kPasteStart); }

// pasteScanned_ is an offset into buf_, so it has to be reset whenever bytes leave the front; a
// stale one could make the next paste skip its own end marker.
Key KeyDecoder::take(std::size_t n, Key key) {
  buf_.erase(0, n);
  pasteScanned_ = 0;
  return key;
}

// A key that does not start with Esc, at buf_[at]; used is set to its
// length. Nothing when its bytes are not all there yet.
std::optional<Key> KeyDecoder::plain(std::size_t at, bool flush, std::size_t& used) const {
  // at must lie inside buf_: Next passes 0 and escape passes 1. Nothing is removed here, as the
  // caller may have an Esc to count on top of used.
  const auto b = static_cast<unsigned char>(buf_[at]);
  if (b < 0x20 || b == 0x7F) {
    used = 1;
    return control(b);
  }
  if (b < 0x80) {
    used = 1;
    Key k;
    k.type = KeyType::Runes;
    k.text = std::string(1, static_cast<char>(b));
    return k;
  }
  const std::size_t need = utf8Length(b);
  const std::size_t have = buf_.size() - at;
  if (need == 0) {
    used = 1;
    return unknown(buf_.substr(at, 1));
  }
  if (have < need) {
    // Wait for the rest unless a byte already there cannot continue it.
    bool continues = true;
    // "\xe6" followed by "a" is rejected at once instead of waiting for a third byte that could
    // not help.
    for (std::size_t i = at + 1; i < buf_.size(); ++i) {
      const auto c = static_cast<unsigned char>(buf_[i]);
      if (c < 0x80 || c > 0xBF) continues = false;
    }
    if (continues && !flush) return std::nullopt;
    used = 1;
    return unknown(buf_.substr(at, 1));
  }
  const text::DecodedRune d = text::DecodeRune(std::string_view(buf_).substr(at, need));
  // Enough bytes, but not a character. Only the first is given up, so that in "\xe6\x97" "a" the
  // letter is still read as a key of its own.
  if (d.rune == text::kRuneError) {
    used = 1;
    return unknown(buf_.substr(at, 1));
  }
  used = need;
  Key k;
  k.type = KeyType::Runes;
  k.text = buf_.substr(at, need);
  return k;
}

std::optional<Key> KeyDecoder::paste(bool flush) {
  // Resumes where the last search stopped, so that a long paste arriving in pieces is not searched
  // from its start each time. It steps back by the length of the end marker, which may have been
  // cut between two pushes, but never to before the pasted text.
  std::size_t from = pasteScanned_ > kPasteStart.size() + kPasteEnd.size()
                         ? pasteScanned_ - kPasteEnd.size()
                         : kPasteStart.size();
  std::size_t end = buf_.find(kPasteEnd, from);
  if (end == std::string::npos && !flush) {
    pasteScanned_ = buf_.size();
    return std::nullopt;
  }
  // On a flush without an end marker, everything after the start marker is the text, a partial end
  // marker included.
  std::size_t used = end == std::string::npos ? buf_.size() : end + kPasteEnd.size();
  if (end == std::string::npos) end = buf_.size();
  Key k;
  k.type = KeyType::Runes;
  k.text = buf_.substr(kPasteStart.size(), end - kPasteStart.size());
  k.paste = true;
  return take(used, std::move(k));
}

std::optional<Key> KeyDecoder::escape(bool flush) {
  if (buf_.size() == 1) {
    if (!flush) return std::nullopt;
    return take(1, named(KeyType::Esc));
  }
  const char second = buf_[1];
  if (second == '[') {
    if (InPaste()) return paste(flush);
    // Skips parameter bytes, then intermediate ones, to reach the final byte: in "\x1b[1;5A" i
    // stops at 5, the parameters are "1;5" and six bytes are taken.
    std::size_t i = 2;
    while (i < buf_.size() && buf_[i] >= 0x30 && buf_[i] <= 0x3F) ++i;
    while (i < buf_.size() && buf_[i] >= 0x20 && buf_[i] <= 0x2F) ++i;
    if (i == buf_.size()) {
      if (!flush) return std::nullopt;
      // Nothing followed the bracket, so this was Alt with "[" and not a sequence.
      if (i == 2) {
        Key k;
        k.type = KeyType::Runes;
        k.text = "[";
        k.mods = kModAlt;
        return take(2, std::move(k));
      }
      return take(i, unknown(buf_.substr(0, i)));
    }
    const char final = buf_[i];
    // The byte that cannot end the sequence is left in the buffer: "\x1b[1\x03" gives Unknown,
    // then Ctrl+C.
    if (final < 0x40 || final > 0x7E) return take(i, unknown(buf_.substr(0, i)));
    if (std::string_view(buf_).substr(0, i + 1) == kPasteStart) return paste(flush);
    // Built before take, because the parameters are a view into buf_.
    Key k = csiKey(buf_.substr(0, i + 1), std::string_view(buf_).substr(2, i - 2), final);
    return take(i + 1, std::move(k));
  }
  if (second == 'O') {
    if (buf_.size() == 2) {
      if (!flush) return std::nullopt;
      Key k;
      k.type = KeyType::Runes;
      k.text = "O";
      k.mods = kModAlt;
      return take(2, std::move(k));
    }
    return take(3, ss3Key(buf_.substr(0, 3), buf_[2]));
  }
  // Only the first Esc is taken, as the second may open a sequence: "\x1b\x1b[A" gives Esc, then
  // Up.
  if (second == '\x1b') return take(1, named(KeyType::Esc));
  // Esc before a key: that key with Alt.
  std::size_t used = 0;
  // used does not count the Esc: for "\x1b\xc3\xa9" it is 2 and three bytes are taken.
  std::optional<Key> k = plain(1, flush, used);
  if (!k) return std::nullopt;
  k->mods |= kModAlt;
  return take(1 + used, std::move(*k));
}

std::optional<Key> KeyDecoder::Next(bool flush) {
  if (buf_.empty()) return std::nullopt;
  if (buf_[0] == '\x1b') return escape(flush);
  std::size_t used = 0;
  std::optional<Key> k = plain(0, flush, used);
  if (!k) return std::nullopt;
  return take(used, std::move(*k));
}

}  // namespace zelctl::platform::term
