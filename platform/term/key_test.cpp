/*
 * Drives KeyDecoder through its public methods only. A table of byte strings is decoded one byte
 * at a time and compared by key name, which covers both complete sequences and what a flush makes
 * of unfinished ones. Two further tests push chosen pieces to pin down when Next must hold back,
 * and check the key fields that a name does not show.
 */
#include "platform/term/key.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zelctl::platform::term {
namespace {

// Every key in bytes, pushed one byte at a time as a terminal read would
// deliver them, then flushed as after the escape wait.
std::vector<std::string> Decode(std::string_view bytes) {
  // Next is drained after every byte, so a decoder that settled too early on a prefix, such as Esc
  // before "[A", would give extra keys and fail the comparison.
  KeyDecoder d;
  std::vector<std::string> keys;
  for (char c : bytes) {
    d.Push(std::string_view(&c, 1));
    while (auto k = d.Next()) keys.push_back(k->String());
  }
  while (auto k = d.Next(true)) keys.push_back(k->String());
  return keys;
}

struct Case {
  std::string name;
  std::string bytes;
  std::vector<std::string> keys;
};

// Some literals are split, as in "\x1b" "a", because a hex escape would otherwise swallow the
// letter as another digit. The case with a zero byte passes its length, since the string would end
// there without it.
TEST(KeyDecoderTest, DecodesTheKeysTerminalsSend) {
  const std::vector<Case> cases = {
      {"ctrl+c", "\x03", {"ctrl+c"}},
      {"enter as carriage return", "\r", {"enter"}},
      {"enter as line feed", "\n", {"enter"}},
      {"backspace as DEL", "\x7f", {"backspace"}},
      {"backspace as BS", "\x08", {"backspace"}},
      {"tab", "\t", {"tab"}},
      {"lone esc", "\x1b", {"esc"}},
      {"esc twice", "\x1b\x1b", {"esc", "esc"}},
      {"arrows CSI", "\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"arrows SS3", "\x1bOA\x1bOB\x1bOC\x1bOD", {"up", "down", "right", "left"}},
      {"home end CSI letters", "\x1b[H\x1b[F", {"home", "end"}},
      {"home end SS3", "\x1bOH\x1bOF", {"home", "end"}},
      {"home end tilde", "\x1b[1~\x1b[4~\x1b[7~\x1b[8~", {"home", "end", "home", "end"}},
      {"delete insert", "\x1b[3~\x1b[2~", {"delete", "insert"}},
      {"page keys", "\x1b[5~\x1b[6~", {"pgup", "pgdown"}},
      {"modified arrows", "\x1b[1;5A\x1b[1;3D\x1b[1;2C", {"ctrl+up", "alt+left", "shift+right"}},
      {"shift tab", "\x1b[Z", {"shift+tab"}},
      {"alt letter", "\x1b" "a", {"alt+a"}},
      {"alt backspace", "\x1b\x7f", {"alt+backspace"}},
      {"ascii text", "ok", {"o", "k"}},
      {"two-byte rune", "\xc3\xa9", {"\xc3\xa9"}},
      {"wide rune", "\xe6\x97\xa5", {"\xe6\x97\xa5"}},
      {"four-byte rune", "\xf0\x9f\x94\xb2", {"\xf0\x9f\x94\xb2"}},
      {"paste", "\x1b[200~a\r\nb\x1b[201~x", {"a\r\nb", "x"}},
      {"paste holding an escape", "\x1b[200~\x1b[Aq\x1b[201~", {"\x1b[Aq"}},
      {"paste cut by the end of input", "\x1b[200~abc", {"abc"}},
      {"unknown CSI", "\x1b[99~z", {"unknown", "z"}},
      {"mouse-like private CSI", "\x1b[<0;1;2M", {"unknown"}},
      {"unfinished CSI", "\x1b[1;", {"unknown"}},
      {"esc then bracket alone", "\x1b[", {"alt+["}},
      {"invalid byte", "\xff" "a", {"unknown", "a"}},
      {"truncated rune", "\xe6\x97" "a", {"unknown", "unknown", "a"}},
      {"ctrl letters and punctuation", std::string("\x01\x1a\x00\x1c", 4), {"ctrl+a", "ctrl+z", "ctrl+@", "ctrl+\\"}},
  };
  for (const Case& c : cases) {
    // Does not stop at a mismatch, so one run reports every failing case by name.
    EXPECT_EQ(Decode(c.bytes), c.keys) << c.name;
  }
}

TEST(KeyDecoderTest, WaitsForTheRestOfASequence) {
  KeyDecoder d;
  d.Push("\x1b");
  EXPECT_FALSE(d.Next().has_value());  // may still become an arrow
  d.Push("[");
  EXPECT_FALSE(d.Next().has_value());
  d.Push("A");
  auto k = d.Next();
  ASSERT_TRUE(k.has_value());
  EXPECT_EQ(k->type, KeyType::Up);
  // All three bytes went with the key; a leftover would be read as typed text.
  EXPECT_TRUE(d.Empty());

  d.Push("\xe6\x97");
  EXPECT_FALSE(d.Next().has_value());  // half a rune
  d.Push("\xa5");
  ASSERT_TRUE((k = d.Next()).has_value());
  EXPECT_EQ(k->text, "\xe6\x97\xa5");
}

TEST(KeyDecoderTest, APasteWaitsForItsEndMarker) {
  KeyDecoder d;
  d.Push("\x1b[200~part");
  // True before Next has run, since it looks only at the start of the buffer.
  EXPECT_TRUE(d.InPaste());
  EXPECT_FALSE(d.Next().has_value());
  // Cuts the end marker after four of its six bytes. It starts at offset 14 while 18 bytes have
  // been searched, so the next search finds it only by stepping back, to 12.
  d.Push(" two\x1b[20");
  EXPECT_FALSE(d.Next().has_value());
  d.Push("1~");
  auto k = d.Next();
  ASSERT_TRUE(k.has_value());
  EXPECT_TRUE(k->paste);
  EXPECT_EQ(k->type, KeyType::Runes);
  EXPECT_EQ(k->text, "part two");
  // The paste left the buffer together with both of its markers.
  EXPECT_FALSE(d.InPaste());
}

}  // namespace
}  // namespace zelctl::platform::term
