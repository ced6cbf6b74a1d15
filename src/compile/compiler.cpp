/*
 * Runs a compile through Pipeline in the order lex, parse, emit, finish, and then, for compile,
 * encodes the diagnostics with the configured position encoding. lex_and_recover does the lex
 * step's own work. It lexes in script or template mode, unwraps Unknown token kinds and tags
 * strings into a separate list, and merges that list into the caller's collector only when the lex
 * succeeds. check_source_size holds the 32-bit offset bound that later steps rely on.
 */
#include "compile/compiler.hpp"

#include <utility>

#include "compile/pipeline.hpp"
#include "lexer/lexer.hpp"

namespace ostrel {

// The comparison is strict, so a size equal to max_source_size passes.
Status check_source_size(std::uint64_t size) {
  if (size > max_source_size) return failure("Source text of 4 GiB or more cannot be compiled");
  return done();
}

// Unknown(Unknown(PlainString)) takes two rounds, outer diagnostics first, then the String tag.
// The inner kind moves to a local first because it lives inside token.kind, which the assignment
// replaces.
void recover_token(Token& token, DiagnosticsCollector& collector) {
  while (auto* unknown = token.kind.get_if<TokenKind::Unknown>()) {
    collector.extend(std::move(unknown->diagnostics()));
    TokenKind inner = std::move(unknown->inner());
    token.kind = std::move(inner);
  }
  if (token.kind.is<TokenKind::PlainString>()) {
    collector.push(DiagnosticCode::String, token.start, token.end);
  } else if (auto* string = token.kind.get_if<TokenKind::InterpolatedString>()) {
    // The string's own tag precedes the tags of the tokens inside it.
    collector.push(DiagnosticCode::Interpolation, token.start, token.end);
    // Interpolations nest no deeper than the lexer allows, which bounds this recursion.
    for (StringPart& part : string->parts())
      for (Token& inner : part.tokens) recover_token(inner, collector);
  }
}

LexedTokens lex_and_recover(std::string_view source, InputMode mode, DiagnosticsCollector& collector,
                            StackLimit stack, NameTable names) {
  const bool script = mode == InputMode::ScriptMode;
  // A script's tokens are recovered as the lexer makes them, and only those that can change or
  // report; a template's two tokens afterwards. Into a list of their own: a lex that gives up
  // reports nothing of its tokens.
  DiagnosticsCollector recovered{{}, collector.source, collector.compile_config, collector.enabled};
  // The lambda has no captures, so the visitor gets a plain function and reaches the list through
  // the void pointer.
  const auto settle = [](Token& token, void* into) { recover_token(token, *static_cast<DiagnosticsCollector*>(into)); };
  LexResult lexed = script ? lex(source, stack, TokenVisitor{settle, &recovered}, &names)
                           : lex_string(source, stack, &names);
  // The separate list is dropped here, and the names are dropped with it.
  if (!lexed) return LexedTokens{std::nullopt, lexed.failure().offset, {}};
  TokenList tokens = std::move(lexed).tokens();
  if (!script) {
    for (Token& token : tokens) recover_token(token, recovered);
  }
  // When the caller's list is empty, it is taken over whole. Otherwise, entries are appended one
  // by one after the existing ones, in order.
  if (collector.diagnostics.empty()) {
    collector.diagnostics = std::move(recovered.diagnostics);
  } else {
    recovered.diagnostics.for_each([&](std::uint64_t start, std::uint64_t end, DiagnosticCode code) {
      collector.diagnostics.push_back(SourceDiagnostic{start, end, code});
      return true;
    });
  }
  return LexedTokens{std::move(tokens), 0, std::move(names)};
}

Result<RawCompileResult> compile_raw(std::string_view source, const CompileConfig& config) {
  Pipeline pipeline(source, config);
  OSTREL_TRY(pipeline.lex());
  OSTREL_TRY(pipeline.parse());
  OSTREL_TRY(pipeline.emit());
  return pipeline.finish();
}

// Bytes come from compile_raw unchanged, and a Failure from either stage passes through as is.
Result<CompileResult> compile(std::string_view source, const CompileConfig& config) {
  auto raw = compile_raw(source, config);
  if (!raw) return std::move(raw).failure();
  auto encoded = encode_diagnostics(source, raw->diagnostics, config.position_encoding);
  if (!encoded) return std::move(encoded).failure();
  return CompileResult{std::move(raw->bytes), std::move(encoded).value()};
}

}  // namespace ostrel
