// Test-only helpers: lex and parse a source text through the compile's own steps
// (compile/pipeline.hpp: tokens recovered, top-level loop, diagnostics walk), and render the tree
// as a compact S-expression.
#pragma once

#include "diagnostic_text.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "compile/pipeline.hpp"
#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "parser/parser.hpp"

namespace ostrel::test {

struct Parsed {
  Parsed(std::string_view text, bool walk);

  std::string source;
  CompileConfig config;
  Pipeline pipeline;       // holds the tokens and the arena while the tree lives
  ParseOutcome& outcome;   // the pipeline's
  std::vector<SourceDiagnostic> lexer_diagnostics;
  std::vector<SourceDiagnostic> diagnostics;  // the tree's, in walk order
};

// Lexes (script mode), unwraps every Unknown token kind, parses, and (with `walk`) walks the tree.
std::unique_ptr<Parsed> parse(std::string_view source, bool walk = true);

// The tree as text. Statements are separated by spaces, the script's value follows "=>".
// Names and literals print bare; other nodes as (Kind fields...); structural punctuation and
// keywords that were in the source are left out, tokens the parser made print with a `~`.
// With ranges, every node prints its byte range after its kind: (Infix@0..5 ...).
std::string print(const Parsed& parsed, bool ranges = false);
std::string print_expression(const Parsed& parsed, const Expression* expression, bool ranges = false);

// The node's fields as kind T; a node of another kind throws, which fails the test.
template <class T, class Node>
T& fields_as(Node* node) {
  T* fields = node->template get_if<T>();
  if (fields == nullptr) throw std::logic_error("the node is of another kind");
  return *fields;
}

}  // namespace ostrel::test
