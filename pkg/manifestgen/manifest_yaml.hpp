#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "platform/errors/errors.hpp"
#include "platform/helmfile/document.hpp"

// Writing a release set as the manifest text users keep in source control
// and feed back to the tool: the layout is part of the program's interface.
namespace zelctl::manifestgen {

namespace engine = platform::helmfile;

enum class CommentPosition { Head, Line, Foot };

struct Comment {
  CommentPosition Position = CommentPosition::Head;
  std::vector<std::string> Texts;  // one per comment line, written after "#"
};

// Comments by the path of the node they belong to ("$" is the document
// root). The manifest only ever carries head comments at "$".
using CommentMap = std::map<std::string, std::vector<Comment>>;

// Writes document as YAML to out. comments may be null or empty. Fails when
// a comment cannot be placed, when the document cannot be encoded, or when
// writing fails.
platform::errors::Result<void> MarshalHelmfileReleaseSpecWithComments(std::ostream& out, const CommentMap* comments,
                                                                     const engine::Document& document);

// The same without comments (the temporary file the engine loads).
platform::errors::Result<void> MarshalHelmfileReleaseSpec(std::ostream& out, const engine::Document& document);

// The command line for the manifest header: the program's base name and the
// arguments, joined by blanks. Values of secret flags (passwords, the API
// key) and the passwords of URLs ("https://user:pass@host") are shown as
// "***": the header goes into source control. Control
// characters and bytes of invalid UTF-8 are escaped (text::Printable).
std::string CallComment(const std::vector<std::string>& args);

// The program's argument list as started (program path first); set once by
// main before any command runs.
void SetProgramArguments(std::vector<std::string> args);
const std::vector<std::string>& ProgramArguments();

}  // namespace zelctl::manifestgen
