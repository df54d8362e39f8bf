// docgen: writes the manual page and the shell completions of the executable from its
// command table. Run by the build; usage: docgen <man page> <bash script> <zsh script>.
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "cli/docs.hpp"
#include "cli/grammar.hpp"

namespace {

bool write_file(const char* path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    std::fprintf(stderr, "docgen: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: docgen <man page> <bash completion> <zsh completion>\n");
    return 2;
  }
  const kestrix::cli::ProgramSpec& program = kestrix::app::program();
  const bool ok = write_file(argv[1], kestrix::cli::render_man_page(program)) &&
                  write_file(argv[2], kestrix::cli::render_bash_completion(program)) &&
                  write_file(argv[3], kestrix::cli::render_zsh_completion(program));
  return ok ? 0 : 1;
}
