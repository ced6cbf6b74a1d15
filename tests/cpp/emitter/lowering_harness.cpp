/*
 * Drives lowering tests by running the compile pipeline's lex, parse and emit steps on a source
 * string and splitting the finished chunk image into raw code, a readable listing and a constants
 * text. disassemble reads each operand according to op_code_layout, and constants_text decodes the
 * tagged constant records. compile_source optionally reruns on a larger stack under
 * AddressSanitizer, and on each failed step it returns early with only a failure text set.
 */
#include "lowering_harness.hpp"

#include <bit>
#include <cstdlib>
#include <cstring>

#include "compile/pipeline.hpp"
#include "small_stack.hpp"

namespace ostrel::test {
namespace {

// The readers below follow the layout described in docs/architecture.md, "The serialised chunk".
std::string constants_text(const std::vector<std::uint8_t>& image, std::size_t at, std::size_t end) {
  std::string out;
  // Reads four bytes at p in host byte order, with no bounds check.
  auto u32 = [&](std::size_t p) {
    std::uint32_t v = 0;
    std::memcpy(&v, image.data() + p, 4);
    return v;
  };
  while (at < end) {
    if (!out.empty()) out += ' ';
    // Tags follow the record kinds: 0 nil, 1 true, 2 false, 3 a four-byte ordinal, 4 an eight-byte
    // number, 5 a four-byte length followed by that many bytes.
    const std::uint8_t tag = image[at++];
    switch (tag) {
      case 0: out += "nil"; break;
      case 1: out += "t"; break;
      case 2: out += "f"; break;
      case 3: out += "o:" + std::to_string(u32(at)); at += 4; break;
      case 4: {
        std::uint64_t bits = 0;
        std::memcpy(&bits, image.data() + at, 8);
        at += 8;
        const double v = std::bit_cast<double>(bits);
        // Only these two exact bit patterns get fixed names; every other value is printed with %g.
        if (bits == 0x7FF8000000000000ULL) {
          out += "n:nan";
        } else if (bits == 0xFFF8000000000000ULL) {
          out += "n:-nan";
        } else {
          char buffer[64];
          std::snprintf(buffer, sizeof buffer, "n:%g", v);
          out += buffer;
        }
        break;
      }
      case 5: {
        const std::uint32_t n = u32(at);
        at += 4;
        out += "s:" + std::string(reinterpret_cast<const char*>(image.data() + at), n);
        at += n;
        break;
      }
      // The length of an unknown record is not known, so decoding stops at the end after printing
      // "?".
      default: out += "?"; at = end; break;
    }
  }
  return out;
}

}  // namespace

std::string disassemble(const std::vector<std::uint8_t>& code) {
  std::string out;
  std::size_t at = 0;
  while (at < code.size()) {
    if (!out.empty()) out += "; ";
    const std::uint8_t byte = code[at++];
    // High bit selects the wide form and the low seven bits the op, e.g. 0xA8 is wide op 40.
    const bool wide = (byte & 0x80) != 0;
    const auto op = static_cast<OpCode>(byte & 0x7F);
    // An op past the table ends the listing at once, since its operand count is unknown.
    if ((byte & 0x7F) >= op_code_count) return out + "<bad op " + std::to_string(byte) + ">";
    out += op_code_names[byte & 0x7F];
    if (wide) out += '!';
    const std::string_view layout = op_code_layout(op);
    if (layout == never_emitted_layout) return out + " <no layout>";
    // Narrow operands are one byte, with params signed so 0xFF reads -1; wide operands are four
    // bytes, params as int32, so 0xFFFFFF7F reads -129, and registers unsigned.
    auto read = [&](char kind) -> std::int64_t {
      if (!wide) {
        const std::uint8_t b = code.at(at++);
        return kind == 'P' ? static_cast<std::int8_t>(b) : b;
      }
      std::uint32_t v = 0;
      std::memcpy(&v, code.data() + at, 4);
      at += 4;
      return kind == 'P' ? static_cast<std::int32_t>(v) : static_cast<std::int64_t>(v);
    };
    // A list (*R, *P) is as long as the count just read; the count prints before its items.
    std::int64_t last = 0;
    // A '*' takes the next character as the item kind and the last scalar read as the count; Omit
    // {55, 2, 1, 2, 0, 0xFF} reads count 2, then the list [0 -1].
    for (std::size_t i = 0; i < layout.size(); ++i) {
      if (layout[i] == '*') {
        const char kind = layout[++i];
        out += " [";
        for (std::int64_t k = 0; k < last; ++k) out += (k ? " " : "") + std::to_string(read(kind));
        out += "]";
      } else {
        last = read(layout[i]);
        out += ' ' + std::to_string(last);
      }
    }
  }
  return out;
}

Compiled compile_source(std::string_view source) {
  CompileConfig config;
  config.report_source_map = 0;
  return compile_source(source, config);
}

Compiled compile_source(std::string_view source, const CompileConfig& config) {
  return compile_source(source, config, CompileOptions{});
}


namespace {

Compiled compile_here(std::string_view source, const CompileConfig& config, const CompileOptions& options) {
  Compiled result;
  std::string text(source);
  PipelineOptions steps;
  // Unknown: the emission may run on a thread of its own (emit_stack_bytes).
  steps.stack = StackLimit{};
  // Without a number from the test, the token limit is used and the names are not adopted.
  steps.name_numbers = options.name_numbers.value_or(NameTable::token_number_limit);
  steps.adopt_names = options.name_numbers.has_value();
  steps.withhold_bytes_on_error = false;
  Pipeline pipeline(text, config, steps);
  if (!pipeline.lex().ok() || pipeline.ended()) {
    result.failure = "lex failed";
    return result;
  }
  // Only the tokens matter here; their lexer diagnostics are dropped.
  pipeline.take_diagnostics();
  if (!pipeline.parse().ok() || pipeline.ended()) {
    result.failure = "parse failed";
    return result;
  }
  const DiagnosticList tree = pipeline.take_diagnostics();
  result.tree_diagnostics.assign(tree.begin(), tree.end());
  // The edit hook changes the parsed tree after its diagnostics are taken but before emission.
  if (options.edit) options.edit(pipeline.parsed().script);

  Status emitted = done();
  const auto emit = [&] { emitted = pipeline.emit(); };
  // A nonzero emit_stack_bytes runs only the emission on a stack of that size.
  if (options.emit_stack_bytes != 0) {
    run_on_stack(options.emit_stack_bytes, emit);
  } else {
    emit();
  }
  if (!emitted.ok()) {
    result.failure = std::string(std::string_view(emitted.failure().message()));
    return result;
  }
  result.diagnostics.assign(pipeline.diagnostics().begin(), pipeline.diagnostics().end());
  auto finished = pipeline.finish();
  if (!finished.ok()) {
    result.failure = std::string(std::string_view(finished.failure().message()));
    return result;
  }
  const Vector<std::uint8_t>& image = *finished->bytes;
  std::vector<std::uint8_t> bytes(image.begin(), image.end());
  std::uint32_t code_length = 0;
  // Image layout: bytes 4 to 7 hold the code length, code starts at 8, then a four-byte constants
  // length; with 7 bytes of code the records start at 19, which is 12 + 7.
  std::memcpy(&code_length, bytes.data() + 4, 4);
  result.code.assign(bytes.begin() + 8, bytes.begin() + 8 + code_length);
  result.listing = disassemble(result.code);
  result.constants = constants_text(bytes, 12 + code_length, bytes.size());
  result.ok = true;
  return result;
}

}  // namespace

Compiled compile_source(std::string_view source, const CompileConfig& config, const CompileOptions& options) {
#if defined(__SANITIZE_ADDRESS__)
  // Sanitizer frames are several times larger: deep inputs would not parse on the main thread.
  Compiled result;
  run_on_stack(stack_bytes(0), [&] { result = compile_here(source, config, options); });
  return result;
#else
  return compile_here(source, config, options);
#endif
}

// Tags on and source map off, so only tag diagnostics such as scopes remain.
CompileConfig tags_without_source_map() {
  CompileConfig config;
  config.report_tags = 1;
  config.report_source_map = 0;
  return config;
}

std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

}  // namespace ostrel::test
