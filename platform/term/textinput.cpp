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
  pos_ = 0;
  insert(value);
}

void TextInput::insert(std::string_view s) {
  std::u32string runes;
  while (!s.empty()) {
    const text::DecodedRune d = text::DecodeRune(s);
    s.remove_prefix(d.size);
    char32_t r = d.rune;
    if (r == U'\n' || r == U'\r' || r == U'\t') r = U' ';
    if (r < 0x20 || r == 0x7F) continue;
    runes.push_back(r);
  }
  value_.insert(pos_, runes);
  pos_ += runes.size();
}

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

Cmd TextInput::Update(const Msg& msg) {
  if (const auto* b = std::any_cast<BlinkMsg>(&msg)) {
    if (!focused_ || b->id != id_ || b->tag != tag_) return {};
    cursorShown_ = !cursorShown_;
    return blink();
  }
  const auto* k = std::any_cast<Key>(&msg);
  if (k == nullptr || !focused_) return {};

  const bool word = (k->mods & (kModAlt | kModCtrl)) != 0;
  switch (k->type) {
    case KeyType::Runes:
      if (k->mods != 0) return {};
      insert(k->text);
      break;
    case KeyType::Backspace:
      if (k->mods & kModAlt) {
        const std::size_t from = wordLeft();
        value_.erase(from, pos_ - from);
        pos_ = from;
      } else if (pos_ > 0) {
        value_.erase(--pos_, 1);
      }
      break;
    case KeyType::Delete:
      if (pos_ < value_.size()) value_.erase(pos_, 1);
      break;
    case KeyType::Left:
      pos_ = word ? wordLeft() : (pos_ > 0 ? pos_ - 1 : 0);
      break;
    case KeyType::Right:
      pos_ = word ? wordRight() : std::min(pos_ + 1, value_.size());
      break;
    case KeyType::Home:
      pos_ = 0;
      break;
    case KeyType::End:
      pos_ = value_.size();
      break;
    case KeyType::Ctrl:
      switch (k->ctrl) {
        case 'a':
          pos_ = 0;
          break;
        case 'e':
          pos_ = value_.size();
          break;
        case 'b':
          if (pos_ > 0) --pos_;
          break;
        case 'f':
          pos_ = std::min(pos_ + 1, value_.size());
          break;
        case 'd':
          if (pos_ < value_.size()) value_.erase(pos_, 1);
          break;
        case 'k':
          value_.erase(pos_);
          break;
        case 'u':
          value_.erase(0, pos_);
          pos_ = 0;
          break;
        case 'w': {
          const std::size_t from = wordLeft();
          value_.erase(from, pos_ - from);
          pos_ = from;
          break;
        }
        default:
          return {};
      }
      break;
    default:
      return {};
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
    out += showCursor ? cursorStyle.Render(head, colors_) : placeholderStyle.Render(head, colors_);
    out += placeholderStyle.Render(rest, colors_);
    return out;
  }
  out += encode(std::u32string_view(value_).substr(0, pos_));
  const std::string under = pos_ < value_.size() ? encode(std::u32string_view(value_).substr(pos_, 1)) : " ";
  out += showCursor ? cursorStyle.Render(under, colors_) : under;
  if (pos_ < value_.size()) out += encode(std::u32string_view(value_).substr(pos_ + 1));
  return out;
}

}  // namespace zelctl::platform::term
