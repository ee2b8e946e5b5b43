/*
 * Edits a single line of text kept as decoded runes, with the cursor as a rune index that stays
 * between 0 and the length. Update turns a key into an Edit through editFor, or inserts its text,
 * and then starts the blink over; View encodes the runes as UTF-8 around the cursor. Blinking is a
 * chain of tick messages that Update renews, each carrying the input's id and a tag that tells a
 * current tick from an outdated one.
 */
#include "platform/term/textinput.hpp"

#include <atomic>

#include "platform/text/text.hpp"

namespace zelctl::platform::term {

namespace {

std::atomic<int> gNextId{1};

std::string encode(std::u32string_view runes) {
  std::string out;
  for (char32_t r : runes) text::AppendRune(out, r);
  return out;
}

bool isBlank(char32_t r) { return r == U' ' || r == U'\t'; }

}  // namespace

TextInput::TextInput(ColorSupport colors) : colors_(colors), id_(gNextId++) {
  placeholderStyle.Foreground("240");
  cursorStyle.Reverse();
}

// Raising the tag outdates the tick still pending, so only one chain runs. If tag 4 is waiting
// when a key makes it 5, the tick with 4 is ignored on arrival; otherwise each key would add a
// chain of its own.
Cmd TextInput::blink() { return Cmd::Tick(blinkInterval, BlinkMsg{id_, ++tag_}); }

Cmd TextInput::Focus() {
  focused_ = true;
  cursorShown_ = true;
  return blink();
}

void TextInput::Blur() {
  focused_ = false;
  ++tag_;  // a pending blink no longer counts
}

std::string TextInput::Value() const { return encode(value_); }

void TextInput::SetValue(std::string_view value) {
  value_.clear();
  // Reset before inserting, since the old position may lie beyond the emptied text and insert
  // would throw.
  pos_ = 0;
  insert(value);
}

void TextInput::insert(std::string_view s) {
  std::u32string runes;
  while (!s.empty()) {
    const text::DecodedRune d = text::DecodeRune(s);
    s.remove_prefix(d.size);
    char32_t r = d.rune;
    // Each break or tab becomes one space, so "a\r\nb" gives two spaces; the other control
    // characters are dropped by the next line.
    if (r == U'\n' || r == U'\r' || r == U'\t') r = U' ';
    if (r < 0x20 || r == 0x7F) continue;
    runes.push_back(r);
  }
  value_.insert(pos_, runes);
  pos_ += runes.size();
}

// Skips blanks, then the word before them: in "foo bar  " the cursor goes from 9 over the blanks
// to 7 and on to 4.
std::size_t TextInput::wordLeft() const {
  std::size_t i = pos_;
  while (i > 0 && isBlank(value_[i - 1])) --i;
  while (i > 0 && !isBlank(value_[i - 1])) --i;
  return i;
}

std::size_t TextInput::wordRight() const {
  std::size_t i = pos_;
  while (i < value_.size() && isBlank(value_[i])) ++i;
  while (i < value_.size() && !isBlank(value_[i])) ++i;
  return i;
}

namespace {

enum class Edit {
  None,
  Left,
  Right,
  WordLeft,
  WordRight,
  Start,
  End,
  DeleteBack,
  DeleteWordBack,
  DeleteForward,
  DeleteToEnd,
  DeleteToStart,
};

// What a key does to the text; each edit has its named key and its
// Emacs-style control key.
Edit editFor(const Key& k) {
  // Only Backspace, Left and Right have a word form; Delete takes one rune whatever the modifiers.
  const bool word = (k.mods & (kModAlt | kModCtrl)) != 0;
  switch (k.type) {
    case KeyType::Backspace:
      return word ? Edit::DeleteWordBack : Edit::DeleteBack;
    case KeyType::Delete:
      return Edit::DeleteForward;
    case KeyType::Left:
      return word ? Edit::WordLeft : Edit::Left;
    case KeyType::Right:
      return word ? Edit::WordRight : Edit::Right;
    case KeyType::Home:
      return Edit::Start;
    case KeyType::End:
      return Edit::End;
    case KeyType::Ctrl:
      break;
    default:
      return Edit::None;
  }
  switch (k.ctrl) {
    case 'a':
      return Edit::Start;
    case 'e':
      return Edit::End;
    case 'b':
      return Edit::Left;
    case 'f':
      return Edit::Right;
    case 'd':
      return Edit::DeleteForward;
    case 'k':
      return Edit::DeleteToEnd;
    case 'u':
      return Edit::DeleteToStart;
    case 'w':
      return Edit::DeleteWordBack;
    default:
      return Edit::None;
  }
}

}  // namespace

Cmd TextInput::Update(const Msg& msg) {
  if (const auto* b = std::any_cast<BlinkMsg>(&msg)) {
    if (!focused_ || b->id != id_ || b->tag != tag_) return {};
    cursorShown_ = !cursorShown_;
    return blink();
  }
  const auto* k = std::any_cast<Key>(&msg);
  if (k == nullptr || !focused_) return {};

  if (k->type == KeyType::Runes) {
    if (k->mods != 0) return {};
    insert(k->text);
  } else {
    switch (editFor(*k)) {
      case Edit::None:
        // Returns before the blink is restarted, so a key that means nothing here leaves the
        // cursor's rhythm alone.
        return {};
      case Edit::Left:
        if (pos_ > 0) --pos_;
        break;
      case Edit::Right:
        pos_ = std::min(pos_ + 1, value_.size());
        break;
      case Edit::WordLeft:
        pos_ = wordLeft();
        break;
      case Edit::WordRight:
        pos_ = wordRight();
        break;
      case Edit::Start:
        pos_ = 0;
        break;
      case Edit::End:
        pos_ = value_.size();
        break;
      case Edit::DeleteBack:
        if (pos_ > 0) value_.erase(--pos_, 1);
        break;
      case Edit::DeleteWordBack: {
        // Only the part before the cursor goes: in "foo bar" with the cursor at 5 this removes the
        // "b" and leaves "foo ar".
        const std::size_t from = wordLeft();
        value_.erase(from, pos_ - from);
        pos_ = from;
        break;
      }
      case Edit::DeleteForward:
        if (pos_ < value_.size()) value_.erase(pos_, 1);
        break;
      case Edit::DeleteToEnd:
        value_.erase(pos_);
        break;
      case Edit::DeleteToStart:
        value_.erase(0, pos_);
        pos_ = 0;
        break;
    }
  }
  // Typing shows the cursor and starts its blink over.
  cursorShown_ = true;
  return blink();
}

std::string TextInput::View() const {
  const bool showCursor = focused_ && cursorShown_;
  std::string out = prompt;
  if (value_.empty() && !placeholder.empty()) {
    const text::DecodedRune first = text::DecodeRune(placeholder);
    const std::string_view head = std::string_view(placeholder).substr(0, first.size);
    const std::string_view rest = std::string_view(placeholder).substr(first.size);
    // The cursor sits on the placeholder's first rune, so showing or hiding it does not shift the
    // text.
    out += showCursor ? cursorStyle.Render(head, colors_) : placeholderStyle.Render(head, colors_);
    out += placeholderStyle.Render(rest, colors_);
    return out;
  }
  out += encode(std::u32string_view(value_).substr(0, pos_));
  // At the end of the text the cursor stands on an added blank, kept even while hidden so that the
  // width does not change with the blink.
  const std::string under = pos_ < value_.size() ? encode(std::u32string_view(value_).substr(pos_, 1)) : " ";
  out += showCursor ? cursorStyle.Render(under, colors_) : under;
  // The check matters at the end of the text, where pos_ + 1 is past the length and substr would
  // throw.
  if (pos_ < value_.size()) out += encode(std::u32string_view(value_).substr(pos_ + 1));
  return out;
}

}  // namespace zelctl::platform::term
