// A compact text form of tokens, so that tests read as tables of source -> tokens.
//   identifier `id:a`, keyword `kw:if`, operator `'+='`, ordinal `ord:12`,
//   number `num:1.5:dec` / `num:255:hex=255` / `num:0:bad`,
//   plain string `str"abc"` (value borrowed from the source) or `str~"abc"` (owned),
//   interpolated string `istr["a" {tokens} :"format" | ... | "tail"]`,
//   unknown `?<1007@0..1>(inner)`, placeholder `ph`, end of input `eof`.
// With ranges, each token is followed by `@start..end`.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "lexer/lexer.hpp"
#include "lexer/token.hpp"

namespace ostrel::test {

std::string dump(const TokenKind& kind, bool ranges = false);
std::string dump(const TokenList& tokens, bool ranges = false);

// lex / lex_string, then dump; a whole-pass failure dumps as `FAIL@offset`.
std::string lex_dump(std::string_view source, bool ranges = false);
std::string template_dump(std::string_view source, bool ranges = false);

// A table row: a source and its expected dump.
struct Case {
  std::string source;
  std::string expected;
};
// Checks each row against lex_dump / template_dump.
void expect_lex(std::initializer_list<Case> cases, bool ranges = false);
void expect_template(std::initializer_list<Case> cases, bool ranges = false);

// The one token of a source that lexes to that token and Eof (test helper; asserts the shape);
// `keep_fragments` lexes with lex_keeping_fragments.
Token single_token(std::string_view source, bool keep_fragments = false);

}  // namespace ostrel::test
