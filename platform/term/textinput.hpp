#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/term/program.hpp"
#include "platform/term/style.hpp"

namespace zelctl::platform::term {

// The cursor's blink timer; a TextInput takes only its own.
struct BlinkMsg {
  int id = 0;
  int tag = 0;
};

// A single-line text input to be embedded in a model: a prompt, the text
// with a blinking cursor, and a placeholder while the text is empty. The
// owner passes it the messages it does not handle itself.
//
// Editing keys: Left/Right (Ctrl+B/Ctrl+F) move by a rune, Alt+Left/
// Alt+Right (also with Ctrl) by a word, Home/End (Ctrl+A/Ctrl+E) to the
// ends; Backspace (Ctrl+H) and Delete (Ctrl+D) delete a rune, Alt+Backspace
// and Ctrl+W the word before the cursor, Ctrl+U everything before it and
// Ctrl+K everything after it. Pasted text is inserted with line breaks and
// tabs turned into blanks.
class TextInput {
 public:
  explicit TextInput(ColorSupport colors = {});

  std::string prompt = "> ";
  std::string placeholder;
  Style placeholderStyle;  // grey (palette 240) unless changed
  Style cursorStyle;       // reverse video unless changed
  std::chrono::milliseconds blinkInterval{530};

  // Takes keystrokes from now on; the returned command starts the blink.
  Cmd Focus();
  void Blur();
  bool Focused() const { return focused_; }
  int ID() const { return id_; }

  std::string Value() const;
  void SetValue(std::string_view value);
  // The cursor, in runes from the start.
  std::size_t Position() const { return pos_; }

  Cmd Update(const Msg& msg);
  std::string View() const;

 private:
  Cmd blink();
  void insert(std::string_view text);
  std::size_t wordLeft() const;
  std::size_t wordRight() const;

  ColorSupport colors_;
  std::u32string value_;
  std::size_t pos_ = 0;
  bool focused_ = false;
  bool cursorShown_ = true;
  int id_;
  int tag_ = 0;
};

}  // namespace zelctl::platform::term
