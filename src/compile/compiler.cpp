#include "compile/compiler.hpp"

#include <utility>

#include "emitter/emitter.hpp"
#include "lexer/lexer.hpp"
#include "parser/arena.hpp"
#include "parser/ast.hpp"
#include "parser/parser.hpp"

namespace ostrel {

Status check_source_size(std::uint64_t size) {
  if (size > max_source_size) return failure("Source text of 4 GiB or more cannot be compiled");
  return done();
}

void recover_token(Token& token, DiagnosticsCollector& collector) {
  while (auto* unknown = token.kind.get_if<TokenKind::Unknown>()) {
    collector.extend(std::move(unknown->diagnostics()));
    TokenKind inner = std::move(unknown->inner());
    token.kind = std::move(inner);
  }
  if (token.kind.is<TokenKind::PlainString>()) {
    collector.push(DiagnosticCode::String, token.start, token.end);
  } else if (auto* string = token.kind.get_if<TokenKind::InterpolatedString>()) {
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
  const auto settle = [](Token& token, void* into) { recover_token(token, *static_cast<DiagnosticsCollector*>(into)); };
  LexResult lexed = script ? lex(source, stack, TokenVisitor{settle, &recovered}, &names)
                           : lex_string(source, stack, &names);
  if (!lexed) return LexedTokens{std::nullopt, lexed.failure().offset, {}};
  TokenList tokens = std::move(lexed).tokens();
  if (!script) {
    for (Token& token : tokens) recover_token(token, recovered);
  }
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

ParseOutcome parse_and_walk(Arena& arena, const TokenList& tokens, DiagnosticsCollector& collector,
                            StackLimit stack) {
  ParseOutcome parsed = parse_script(arena, tokens, stack);
  if (!parsed.failed) collect_diagnostics(parsed.script, collector);
  return parsed;
}

Status emit_script(Emitter& emitter, Arena& arena, Script& script) {
  ParameterList parameters{
      make_owned_token(arena, TokenKind::op(Operator::LParen), 0, 0),
      {},
      make_owned_token(arena, TokenKind::op(Operator::RParen), 0, 0),
  };
  if (!script.end) return null_token_failure();
  // Scripts compile to about one and a quarter bytes of code per source byte: room for twice that
  // up front spares the stream its copies while it grows (room never written costs nothing).
  emitter.output.bytecode.reserve(2 * emitter.collector.source.size());
  return emitter.emit_fn_like(Register{0}, ByteRange{0, 0}, ByteRange{0, script.end->end}, &parameters,
                              script.statements, script.value);
}

namespace {

class Compiler {
 public:
  Compiler(std::string_view source, const CompileConfig& config)
      : source_(source), config_(config), collector_{{}, source, config}, stack_(StackLimit::of_this_thread()) {}

  Result<RawCompileResult> run();

 private:
  // The token list after recover_token, or none when the lexer gave up (LexerError reported).
  std::optional<TokenList> lex();
  RawCompileResult finish(std::optional<Vector<std::uint8_t>> bytes);

  std::string_view source_;
  const CompileConfig& config_;
  DiagnosticsCollector collector_;
  // Read once: every pass runs on this thread, and the lexer and the parser fail as a whole
  // rather than let a later pass run out of it.
  StackLimit stack_;
  Arena arena_;
  NameTable names_;  // the lexer's, until the emitter takes it over
};

std::optional<TokenList> Compiler::lex() {
  LexedTokens lexed = lex_and_recover(source_, config_.input_mode, collector_, stack_);
  if (!lexed.tokens) {
    const std::uint64_t stopped = lexed.stopped;
    const bool nothing_left = stopped >= source_.size();
    if (config_.report_errors == 1)
      collector_.diagnostics.push_back(
          SourceDiagnostic{nothing_left ? 0 : stopped, nothing_left ? 0 : source_.size(), DiagnosticCode::LexerError});
  }
  names_ = std::move(lexed.names);
  return std::move(lexed.tokens);
}

RawCompileResult Compiler::finish(std::optional<Vector<std::uint8_t>> bytes) {
  if (bytes && collector_.diagnostics.any_besides_source_map(is_error_category)) bytes.reset();
  return RawCompileResult{std::move(bytes), std::move(collector_.diagnostics)};
}

Result<RawCompileResult> Compiler::run() {
  OSTREL_TRY(check_source_size(source_.size()));
  std::optional<TokenList> tokens = lex();
  if (!tokens) return finish(std::nullopt);
  if (tokens->empty()) return failure("Cannot parse an empty token list");

  ParseOutcome parsed = parse_and_walk(arena_, *tokens, collector_, stack_);
  if (parsed.failed) {
    if (config_.report_errors == 1)
      collector_.diagnostics.push_back(
          SourceDiagnostic{parsed.failure.start, parsed.failure.end, DiagnosticCode::ParserError});
    return finish(std::nullopt);
  }
  Emitter emitter(source_, config_);
  emitter.stack = stack_;
  emitter.scopes.adopt_names(std::move(names_));
  // The emitter's records (one per instruction, filtered as they enter) follow the diagnostics so
  // far: it appends to the compile's own list rather than filling one that would be copied after.
  emitter.collector.diagnostics = std::move(collector_.diagnostics);
  // Scripts write about one instruction (and so one source-map record) per token: room for that
  // many and a margin up front spares the list its copies while it grows (room never written costs
  // nothing; a list that doubled at its very end would copy every record into fresh memory).
  if (config_.report_source_map == 1)
    emitter.collector.diagnostics.reserve_source_map(tokens->size() + tokens->size() / 4 + 16);
  Status emitted = emit_script(emitter, arena_, parsed.script);
  if (!emitted) return std::move(emitted).failure();
  collector_.diagnostics = std::move(emitter.collector.diagnostics);
  auto bytes = Chunk::serialize(std::move(emitter.output));
  if (!bytes) return std::move(bytes).failure();
  return finish(std::move(bytes).value());
}

}  // namespace

Result<RawCompileResult> compile_raw(std::string_view source, const CompileConfig& config) {
  return Compiler(source, config).run();
}

Result<CompileResult> compile(std::string_view source, const CompileConfig& config) {
  auto raw = compile_raw(source, config);
  if (!raw) return std::move(raw).failure();
  auto encoded = encode_diagnostics(source, raw->diagnostics, config.position_encoding);
  if (!encoded) return std::move(encoded).failure();
  return CompileResult{std::move(raw->bytes), std::move(encoded).value()};
}

}  // namespace ostrel
