// Writes the hostile inputs of the end-to-end tests into a directory, for
// bench/hostile: hostile_inputs DIR
#include <cstdio>
#include <filesystem>

#include "test/hostile_inputs.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: hostile_inputs DIR\n", stderr);
    return 2;
  }
  namespace test = zelctl::test;
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  test::WriteText(dir / "alias-bomb.yaml", test::AliasBomb());
  // The largest alias file the reader accepts to read.
  test::WriteText(dir / "alias-file.yaml", test::AliasFile((1 << 20) - 16));
  test::WriteText(dir / "releases-40000.yaml", test::ManyReleases(40000));
  test::WriteText(dir / "chain-20000.yaml", test::ReleaseChain(20000));
  // The largest flow sequence the reader accepts: the parser's own costliest shape.
  std::string flow = "[a";
  while (flow.size() + 4 < (1 << 20)) flow += ",a";
  test::WriteText(dir / "flow.yaml", flow + "]\n");
  return 0;
}
