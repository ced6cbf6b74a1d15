// Declared names: the kind that declared them, with the codes each kind reports, and the
// variable record itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "diagnostic/collector.hpp"
#include "emitter/instruction.hpp"
#include "lexer/token.hpp"

namespace ostrel {

enum class VariableKind : std::uint8_t {
#define OSTREL_VARIABLE_KIND(name, value, immutable_tag, mutable_tag, declared_here, unused, initialized) name = value,
#include "emitter/variable_kinds.def"
#undef OSTREL_VARIABLE_KIND
};

// Operations that take an optional kind encode "declare nothing" (a rebinding) as this byte.
inline constexpr std::uint8_t no_variable_kind = 0xFF;

namespace detail {
struct VariableKindRow {
  DiagnosticCode immutable_tag;
  DiagnosticCode mutable_tag;
  DiagnosticCode declared_here;
  std::optional<DiagnosticCode> unused_hint;
  bool initialized;
};
inline constexpr std::optional<DiagnosticCode> None = std::nullopt;
inline constexpr std::array variable_kind_rows{
#define OSTREL_VARIABLE_KIND(name, value, immutable_tag, mutable_tag, declared_here, unused, initialized)      \
  VariableKindRow{DiagnosticCode::immutable_tag, DiagnosticCode::mutable_tag, DiagnosticCode::declared_here, \
                  OSTREL_VARIABLE_HINT_##unused, initialized},
#define OSTREL_VARIABLE_HINT_None None
#define OSTREL_VARIABLE_HINT_UnusedLocalVariable std::optional<DiagnosticCode>(DiagnosticCode::UnusedLocalVariable)
#define OSTREL_VARIABLE_HINT_UnusedLocalFunction std::optional<DiagnosticCode>(DiagnosticCode::UnusedLocalFunction)
#include "emitter/variable_kinds.def"
#undef OSTREL_VARIABLE_HINT_None
#undef OSTREL_VARIABLE_HINT_UnusedLocalVariable
#undef OSTREL_VARIABLE_HINT_UnusedLocalFunction
#undef OSTREL_VARIABLE_KIND
};
constexpr bool variable_kinds_are_dense() {
  std::uint8_t expected = 0;
#define OSTREL_VARIABLE_KIND(name, value, immutable_tag, mutable_tag, declared_here, unused, initialized) \
  if (value != expected++) return false;
#include "emitter/variable_kinds.def"
#undef OSTREL_VARIABLE_KIND
  return true;
}
static_assert(variable_kinds_are_dense());
// Every tag of the table falls in one category and every unused hint in another, so closing a
// scope asks the filter about each once (Emitter::exit_scope).
constexpr bool variable_codes_share_categories() {
  for (const VariableKindRow& row : variable_kind_rows) {
    if (diagnostic_category(row.immutable_tag) != DiagnosticCategory::Tag ||
        diagnostic_category(row.mutable_tag) != DiagnosticCategory::Tag)
      return false;
    if (row.unused_hint && diagnostic_category(*row.unused_hint) != DiagnosticCategory::Hint) return false;
  }
  return true;
}
static_assert(variable_codes_share_categories());
}  // namespace detail

inline constexpr std::size_t variable_kind_count = detail::variable_kind_rows.size();

constexpr const detail::VariableKindRow& variable_kind_row(VariableKind kind) noexcept {
  return detail::variable_kind_rows[static_cast<std::uint8_t>(kind)];
}
// The tag reported over the declaration when its scope closes.
constexpr DiagnosticCode variable_tag(VariableKind kind, bool is_mutable) noexcept {
  return is_mutable ? variable_kind_row(kind).mutable_tag : variable_kind_row(kind).immutable_tag;
}
// The reference that points back at a declaration (duplicates, refused reads, immutable writes).
constexpr DiagnosticCode declared_here_code(VariableKind kind) noexcept { return variable_kind_row(kind).declared_here; }
constexpr std::optional<DiagnosticCode> unused_hint(VariableKind kind) noexcept {
  return variable_kind_row(kind).unused_hint;
}
constexpr bool initialized_at_declaration(VariableKind kind) noexcept { return variable_kind_row(kind).initialized; }

// The name of a declaration as the emitter needs it from the token.
struct NameToken {
  std::string_view text;
  ByteRange range;
  bool is_identifier = true;
  std::uint32_t number = 0;  // the token's name number (TokenKind::Identifier::number)
};

// A token's name: its text when it is an identifier; any other kind names nothing.
inline NameToken name_token(const Token& token) noexcept {
  const auto* identifier = token.kind.get_if<TokenKind::Identifier>();
  return NameToken{identifier != nullptr ? identifier->text() : std::string_view{}, ByteRange{token.start, token.end},
                   identifier != nullptr, identifier != nullptr ? identifier->number : 0u};
}

// Whether a reference of this code makes its variable used (no unused hint).
constexpr bool counts_as_use(DiagnosticCode code) noexcept {
  return code == DiagnosticCode::ReadLocal || code == DiagnosticCode::ExportedLocal;
}

// A name's number within one compile (Scopes::intern).
using NameId = std::uint32_t;

struct Variable {
  // Tag references gathered against this variable. Only those the configuration keeps are
  // stored (Emitter::add_reference); whether the variable was read is kept in `used`.
  Diagnostics references;
  std::string_view name;  // empty for the nameless holder of a destructured parameter
  ByteRange declaration_range;
  Register register_;
  bool mutable_ = false;
  bool initialized = false;
  VariableKind kind = VariableKind::LetBinding;
  // A ReadLocal or ExportedLocal reference was added, whether or not it was stored.
  bool used = false;

  // Reports the declared-here code of the variable's kind over its declaration.
  void put_decl_ref(DiagnosticsCollector& collector) const {
    collector.push(declared_here_code(kind), declaration_range.start, declaration_range.end);
  }

  // The number of frames open when the variable was declared: its register belongs to frame
  // closure_depth (counting from 1). Usually its scope's; see Scopes::set_innermost_depth.
  std::uint64_t closure_depth = 0;

  // Internal links of the name index.
  std::uint32_t scope_index = 0;
  NameId name_id = 0;
  std::uint32_t shadowed = 0;  // the variable this one hides in the name index, plus one; 0 none
  bool indexed = false;
};

}  // namespace ostrel
