// The compile pipeline: source text and a configuration in, the serialised chunk (unless an
// error was kept) and the encoded diagnostics out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "diagnostic/collector.hpp"
#include "diagnostic/config.hpp"
#include "diagnostic/encode.hpp"
#include "lexer/token.hpp"
#include "support/memory.hpp"
#include "support/result.hpp"

namespace ostrel {

struct CompileResult {
  std::optional<Vector<std::uint8_t>> bytes;  // none after a whole-pass failure or a kept error
  EncodedDiagnostics diagnostics;
};

// Hands the diagnostics of Unknown kinds to the collector (outer ones first) until the token has
// its plain kind, adds the string tags, and does the same for the tokens inside interpolations.
void recover_token(Token& token, DiagnosticsCollector& collector);

// The whole pipeline. Problems in the source are diagnostics; only a broken invariant of the
// compiler is a Failure.
Result<CompileResult> compile(std::string_view source, const CompileConfig& config);

}  // namespace ostrel
