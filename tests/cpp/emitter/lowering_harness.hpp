// Test helpers: compile a source text through the compile's own steps (compile/pipeline.hpp) and
// render the chunk as an instruction listing. The bytes are kept when an error is reported, and
// each stage's diagnostics are kept apart.
#pragma once

#include "diagnostic_text.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "lexer/name_table.hpp"
#include "parser/ast.hpp"

namespace ostrel::test {

struct Compiled {
  bool ok = false;          // lexed, parsed and emitted without internal failure
  std::string failure;      // the internal failure's message
  std::string listing;      // "Func 0 0 1; Constant 1 k0; Return 1; FuncEnd"
  std::string constants;    // "n:1 s:abc t f o:3"
  std::vector<std::uint8_t> code;                // the code bytes
  std::vector<SourceDiagnostic> tree_diagnostics;
  std::vector<SourceDiagnostic> diagnostics;     // the emitter's, in order
};

// With `config` omitted: the default configuration without source-map records.
Compiled compile_source(std::string_view source);
Compiled compile_source(std::string_view source, const CompileConfig& config);

struct CompileOptions {
  std::function<void(Script&)> edit;  // runs on the walked tree before emission
  std::size_t emit_stack_bytes = 0;   // when not 0, emission runs on a thread with this stack
  // How many names the lexer numbers, as the driver does; with none, the emitter does not take
  // the lexer's table over and finds every name by its text.
  std::optional<std::uint32_t> name_numbers = NameTable::token_number_limit;
};
Compiled compile_source(std::string_view source, const CompileConfig& config, const CompileOptions& options);

// The default configuration with tags and tag references on and the source map off.
CompileConfig tags_without_source_map();

// `piece` written `count` times.
std::string repeated(const std::string& piece, int count);

// The code bytes as a listing; a wide instruction's name is followed by "!".
std::string disassemble(const std::vector<std::uint8_t>& code);

}  // namespace ostrel::test
