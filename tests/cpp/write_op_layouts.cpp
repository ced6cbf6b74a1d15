// Writes the operand layouts of op_codes.def as a Python module for the Python test decoder, so
// that it reads the table the encoders are checked against instead of a copy of it.
#include <cstdio>

#include "emitter/op_code.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_op_layouts OUTPUT.py\n");
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out,
               "# Written by the build from src/emitter/op_codes.def; do not edit.\n"
               "# The operands behind each op byte, in order: R a register (unsigned), P an immediate (signed),\n"
               "# *R or *P a list as long as the P just before it. None: an operation the compiler never writes.\n"
               "LAYOUTS = {\n");
  for (std::size_t value = 0; value < ostrel::op_code_count; ++value) {
    const std::string_view name = ostrel::op_code_names[value];
    const std::string_view layout = ostrel::op_code_layouts[value];
    if (layout == ostrel::never_emitted_layout) {
      std::fprintf(out, "    \"%.*s\": None,\n", static_cast<int>(name.size()), name.data());
    } else {
      std::fprintf(out, "    \"%.*s\": \"%.*s\",\n", static_cast<int>(name.size()), name.data(),
                   static_cast<int>(layout.size()), layout.data());
    }
  }
  std::fprintf(out, "}\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
