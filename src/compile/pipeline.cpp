#include "compile/pipeline.hpp"

#include <utility>

#include "parser/ast.hpp"

namespace ostrel {

Pipeline::Pipeline(std::string_view source, const CompileConfig& config, PipelineOptions options)
    : source_(source), config_(config), options_(options), collector_{{}, source, config} {}

Status Pipeline::begin(Step step) {
  if (next_ != step) return failure("The compile's steps ran out of order");
  next_ = static_cast<Step>(static_cast<std::uint8_t>(step) + 1);
  return done();
}

DiagnosticList Pipeline::take_diagnostics() { return std::exchange(collector_.diagnostics, DiagnosticList{}); }

Status Pipeline::lex() {
  OSTREL_TRY(begin(Step::Lex));
  OSTREL_TRY(check_source_size(source_.size()));
  LexedTokens lexed =
      lex_and_recover(source_, config_.input_mode, collector_, options_.stack, NameTable(options_.name_numbers));
  if (!lexed.tokens) {
    const std::uint64_t stopped = lexed.stopped;
    const bool nothing_left = stopped >= source_.size();
    if (config_.report_errors == 1)
      collector_.diagnostics.push_back(
          SourceDiagnostic{nothing_left ? 0 : stopped, nothing_left ? 0 : source_.size(), DiagnosticCode::LexerError});
    ended_ = true;
    return done();
  }
  tokens_ = std::move(*lexed.tokens);
  names_ = std::move(lexed.names);
  return done();
}

Status Pipeline::parse() {
  OSTREL_TRY(begin(Step::Parse));
  if (ended_) return done();
  if (tokens_.empty()) return failure("Cannot parse an empty token list");
  parsed_ = parse_script(arena_, tokens_, options_.stack);
  if (parsed_.failed) {
    if (config_.report_errors == 1)
      collector_.diagnostics.push_back(
          SourceDiagnostic{parsed_.failure.start, parsed_.failure.end, DiagnosticCode::ParserError});
    ended_ = true;
    return done();
  }
  if (options_.walk) collect_diagnostics(parsed_.script, collector_);
  return done();
}

Status Pipeline::emit() {
  OSTREL_TRY(begin(Step::Emit));
  if (ended_) return done();
  Script& script = parsed_.script;
  // The script is the body of a function without parameters, `Func` over an empty range, its
  // scope over the whole script.
  ParameterList parameters{
      make_owned_token(arena_, TokenKind::op(Operator::LParen), 0, 0),
      {},
      make_owned_token(arena_, TokenKind::op(Operator::RParen), 0, 0),
  };
  if (!script.end) return null_token_failure();
  Emitter& emitter = emitter_.emplace(source_, config_);
  emitter.stack = options_.stack;
  if (options_.adopt_names) emitter.scopes.adopt_names(std::move(names_));
  // The emitter's records (one per instruction, filtered as they enter) follow the diagnostics so
  // far: it appends to the compile's own list rather than filling one that would be copied after.
  emitter.collector.diagnostics = std::move(collector_.diagnostics);
  // Scripts write about one instruction (and so one source-map record) per token: room for that
  // many and a margin up front spares the list its copies while it grows (room never written costs
  // nothing; a list that doubled at its very end would copy every record into fresh memory).
  if (config_.report_source_map == 1)
    emitter.collector.diagnostics.reserve_source_map(tokens_.size() + tokens_.size() / 4 + 16);
  // Scripts compile to about one and a quarter bytes of code per source byte: room for twice that
  // up front spares the stream its copies while it grows.
  emitter.output.bytecode.reserve(2 * source_.size());
  OSTREL_TRY(emitter.emit_fn_like(Register{0}, ByteRange{0, 0}, ByteRange{0, script.end->end}, &parameters,
                                  script.statements, script.value));
  collector_.diagnostics = std::move(emitter.collector.diagnostics);
  return done();
}

Result<RawCompileResult> Pipeline::finish() {
  OSTREL_TRY(begin(Step::Finish));
  std::optional<Vector<std::uint8_t>> bytes;
  if (!ended_) {
    auto serialized = Chunk::serialize(std::move(emitter_->output));
    if (!serialized) return std::move(serialized).failure();
    bytes = std::move(serialized).value();
    if (options_.withhold_bytes_on_error && collector_.diagnostics.any_besides_source_map(is_error_category))
      bytes.reset();
  }
  return RawCompileResult{std::move(bytes), std::move(collector_.diagnostics)};
}

}  // namespace ostrel
