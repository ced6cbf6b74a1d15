// The compile pipeline: source text and a configuration in, the serialised chunk (unless an
// error was kept) and the encoded diagnostics out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "diagnostic/encode.hpp"
#include "emitter/status.hpp"
#include "lexer/lexer.hpp"
#include "lexer/token.hpp"
#include "support/memory.hpp"
#include "support/result.hpp"
#include "support/stack.hpp"

namespace ostrel {

struct CompileResult {
  std::optional<Vector<std::uint8_t>> bytes;  // none after a whole-pass failure or a kept error
  EncodedDiagnostics diagnostics;
};

// Hands the diagnostics of Unknown kinds to the collector (outer ones first) until the token has
// its plain kind, adds the string tags, and does the same for the tokens inside interpolations.
void recover_token(Token& token, DiagnosticsCollector& collector);

// Token offsets take 32 bits: a source of 4 GiB or more is refused, before lexing, as an internal
// failure. Run first by the pipeline's lex step; everything after assumes it passed.
Status check_source_size(std::uint64_t size);

// ---- The lex step's own work, which the pipeline (compile/pipeline.hpp) runs; the other steps
// are the pipeline's alone.

struct LexedTokens {
  std::optional<TokenList> tokens;  // none when the lexer gave up
  std::uint64_t stopped = 0;        // where it gave up
  NameTable names;                  // the numbers of the tokens' identifiers, for the emitter
};
// Lexes in the given mode and recovers every token (recover_token) into the collector, numbering
// the identifiers in `names` (empty, normally). The lex also gives up where interpolations nest
// deeper than `stack` has room for. Reports nothing of a lex that gives up: the caller does.
LexedTokens lex_and_recover(std::string_view source, InputMode mode, DiagnosticsCollector& collector,
                            StackLimit stack = {}, NameTable names = {});

// The whole pipeline, every step of compile/pipeline.hpp. Problems in the source are diagnostics;
// only a broken invariant of the compiler is a Failure.
Result<CompileResult> compile(std::string_view source, const CompileConfig& config);

// The same, with the diagnostics still as byte ranges: a caller that turns them into something
// else (the Python list) encodes them one at a time, once the tokens and the tree are released.
struct RawCompileResult {
  std::optional<Vector<std::uint8_t>> bytes;
  DiagnosticList diagnostics;
};
Result<RawCompileResult> compile_raw(std::string_view source, const CompileConfig& config);

}  // namespace ostrel
