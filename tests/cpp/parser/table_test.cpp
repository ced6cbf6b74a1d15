#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"

namespace ostrel::test {
namespace {

// Source -> tree after the diagnostics walk (see harness.hpp for the notation) -> the tree's
// diagnostics in walk order.
struct Case {
  const char* source;
  const char* tree;
  const char* diagnostics;
};

void check_table(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    auto parsed = parse(c.source);
    EXPECT_EQ(print(*parsed), c.tree);
    EXPECT_EQ(print_diagnostics(parsed->diagnostics), c.diagnostics);
  }
}

// Precedence and associativity of every level, `is`, conditionals, ranges, and the operand forms.
TEST(Expressions, TreesAndRepairs) {
  check_table({
      {R"~(a + b * c)~", R"~(=> (Infix a + (Infix b * c)))~", ""},
      {R"~(a * b + c)~", R"~(=> (Infix (Infix a * b) + c))~", ""},
      {R"~(a ^ b ^ c)~", R"~(=> (Infix a ^ (Infix b ^ c)))~", ""},
      {R"~(a - b - c)~", R"~(=> (Infix (Infix a - b) - c))~", ""},
      {R"~(a ?? b ? c : d)~", R"~(=> (Cond (Infix a ?? b) ? c : d))~", ""},
      {R"~(a ? b : c ?? d)~", R"~(=> (Cond a ? b : (Infix c ?? d)))~", ""},
      {R"~(a ? b ? c : d : e)~", R"~(=> (Cond a ? (Cond b ? c : d) : e))~", ""},
      {R"~(a ? b;)~", R"~((Expr (Unknown a ? b)))~", "UnknownExpression@0..5"},
      {R"~(a ? b c)~", R"~(=> (Cond a ? b ~: c))~", "MissingColon@5..5"},
      {R"~(a + b is C)~", R"~(=> (Is (Infix a + b) C))~", ""},
      {R"~(x is 1 or 2)~", R"~(=> (Is x (Or 1 or 2)))~", ""},
      {R"~(x is P && y)~", R"~(=> (Infix (Is x P) && y))~", ""},
      {R"~(x is 1 and y > 0)~", R"~(=> (Infix (Is x (And 1 and y)) > 0))~", ""},
      {R"~(a == b && c < d || e in f ?? g)~", R"~(=> (Infix (Infix (Infix (Infix a == b) && (Infix c < d)) || (Infix e f)) ?? g))~", ""},
      {R"~([1..2 + 3])~", R"~(=> (Array [(Range 1 .. (Infix 2 + 3))]))~", ""},
      {R"~([1..2 == 3])~", R"~((Expr (Infix (Array [(Range 1 .. 2) ~,] ~]) == 3) ~;) (Unknown ]))~", "MissingComma@5..5 MissingCloseBracket@5..5 MissingSemicolon@10..10 UnmatchedCloseBracket@10..11"},
      {R"~(a == b..c)~", R"~(=> (Infix a == (Infix b ~+ c)))~", "UnexpectedToken@6..8"},
      {R"~(1..2..3)~", R"~(=> (Infix (Infix 1 ~+ 2) ~+ 3))~", "UnexpectedToken@1..3 UnexpectedToken@4..6"},
      {R"~(a not b)~", R"~(=> (Infix a not b))~", ""},
      {R"~(a not in b)~", R"~(=> (Infix a not in b))~", ""},
      {R"~(: x y ;)~", R"~((Expr (Unknown : x y)))~", "UnknownExpression@0..5"},
      {R"~(f(a)(b))~", R"~(=> (Call (Call f [a]) [b]))~", ""},
      {R"~(a.b[c]!)~", R"~(=> (Assert (Index (Field a . b) c) !))~", ""},
      {R"~(a.0)~", R"~(=> (Field a . 0))~", ""},
      {R"~(f "text")~", R"~(=> (StrCall f "text"))~", ""},
      {R"~("a" "b")~", R"~(=> (StrCall "a" "b"))~", ""},
      {R"~(-a.b)~", R"~(=> (Prefix - (Field a . b)))~", ""},
      {R"~(-a ^ b)~", R"~(=> (Prefix - (Infix a ^ b)))~", ""},
      {R"~(not a == b)~", R"~(=> (Infix (Prefix not a) == b))~", ""},
      {R"~(?x)~", R"~(=> (Prefix ? x))~", ""},
      {R"~(type(x))~", R"~(=> (Call type [x]))~", ""},
      {R"~(type())~", R"~(=> (Call type [(Unknown ~?)]))~", "InvalidTypeCall@0..6"},
      {R"~(type(a, b))~", R"~(=> (Call type [(Unknown ~?)]))~", "InvalidTypeCall@0..10"},
      {R"~(type(..a))~", R"~(=> (Call type [(Unknown ~?)]))~", "InvalidTypeCall@0..9"},
      {R"~(type x)~", R"~(=> (Call type ~([x] ~)))~", "MissingOpenParenAfterType@4..4 MissingCloseParen@6..6"},
      {R"~(x::f(1))~", R"~(=> (ExtCall x :: f [1]))~", ""},
      {R"~(x::f.g(1))~", R"~(=> (ExtCall x :: (Field f . g) [1]))~", ""},
      {R"~(x::(f)(1))~", R"~(=> (ExtCall x :: (Paren f) [1]))~", ""},
      {R"~(x::(a: 1)(2))~", R"~(=> (ExtCall x :: (Record [(Named a : 1)]) [2]))~", "RecordLiteralInExtensionCaller@3..9"},
      {R"~(x::type())~", R"~(=> (ExtCall x :: type []))~", ""},
      {R"~(x::type(1))~", R"~(=> (ExtCall x :: type [(Unknown ~?)]))~", "InvalidTypeCall@3..10"},
      {R"~(x::f)~", R"~(=> (ExtCall x :: f ~([] ~)))~", "MissingOpenParenAfterExtension@4..4 MissingCloseParen@4..4"},
      {R"~(x::;)~", R"~((Expr x ~;) (Expr (Unknown ::)))~", "MissingSemicolon@1..1 UnknownExpression@1..3"},
      {R"~(a[i])~", R"~(=> (Index a i))~", ""},
      {R"~(a[1..2])~", R"~(=> (Slice a 1 .. 2))~", ""},
      {R"~(a[..])~", R"~(=> (Slice a ..))~", ""},
      {R"~(a[..n])~", R"~(=> (Slice a .. n))~", ""},
      {R"~(a[n..])~", R"~(=> (Slice a n ..))~", ""},
      {R"~(a[n - 1..])~", R"~(=> (Slice a (Infix n - 1) ..))~", ""},
      {R"~(a[x == y])~", R"~(=> (Index a (Infix x == y)))~", ""},
      {R"~(a[1..2..3])~", R"~((Expr a ~;) => (Array [(Range 1 .. 2) ~, (Spread .. 3)]))~", "MissingSemicolon@1..1 MissingComma@6..6"},
      {R"~(a[x y])~", R"~((Expr a ~;) => (Array [x ~, y]))~", "MissingSemicolon@1..1 MissingComma@3..3"},
      {R"~(a[])~", R"~((Expr a ~;) => (Array []))~", "MissingSemicolon@1..1"},
      {R"~({"a": 1})~", R"~(=> (Record [(Named "a" : 1)]))~", ""},
      {R"~({ a: 1 })~", R"~(=> (Block [(Expr a ~;)] (Unknown : 1)))~", "MissingSemicolon@3..3 UnknownExpression@3..6"},
      {R"~({"a"})~", R"~(=> (Block [] "a"))~", ""},
      {R"~(_)~", R"~(=> ~_)~", "UnexpectedUnderscore@0..1"},
      {R"~(global)~", R"~(=> global)~", ""},
      {R"~(x::type y)~", R"~(=> (ExtCall x :: type ~([(Unknown ~?)] ~)))~", "MissingOpenParenAfterType@7..7 InvalidTypeCall@3..9 MissingCloseParen@9..9"},
      {R"~(f(a +, b))~", R"~(=> (Call f [(Unknown a + , b)]))~", "UnknownExpression@2..8"},
      {R"~(a !b)~", R"~((Expr (Assert a !) ~;) => b)~", "MissingSemicolon@3..3"},
  });
}

// Records, arrays, argument lists, JSON-style records, statements, blocks and interpolations.
TEST(RecordsStatementsBlocks, TreesAndRepairs) {
  check_table({
      {R"~((a))~", R"~(=> (Paren a))~", ""},
      {R"~((a,))~", R"~(=> (Record [a]))~", ""},
      {R"~(())~", R"~(=> (Record []))~", ""},
      {R"~((..a))~", R"~(=> (Record [(Spread .. a)]))~", ""},
      {R"~((:a))~", R"~(=> (Record [(Omit : a)]))~", ""},
      {R"~((a: 1))~", R"~(=> (Record [(Named a : 1)]))~", ""},
      {R"~((a: 1, b?: 2, "c d": 3, 0: 4, :e, ?:f, ..g, h))~", R"~(=> (Record [(Named a : 1) (Named b ?: 2) (Named "c d" : 3) (Named 0 : 4) (Omit : e) (Omit ?: f) (Spread .. g) h]))~", ""},
      {R"~(("k$x": 1))~", R"~(=> (Record [(InterpName (Interp [x]) : 1)]))~", ""},
      {R"~((a b))~", R"~(=> (Record [a ~, b]))~", "MissingComma@2..2"},
      {R"~((a;)~", R"~((Expr (Paren a ~))))~", "MissingCloseParen@2..2"},
      {R"~([1, , 3])~", R"~(=> (Array [1 (Unknown ~?) 3]))~", "ExpressionExpected@4..4"},
      {R"~([,])~", R"~(=> (Array [(Unknown ~?)]))~", "ExpressionExpected@1..1"},
      {R"~([1..3, ..xs, 5])~", R"~(=> (Array [(Range 1 .. 3) (Spread .. xs) 5]))~", ""},
      {R"~([..])~", R"~(=> (Array [(Spread .. (Unknown ~?))]))~", "BadArraySpread@3..3"},
      {R"~([1, 2;)~", R"~((Expr (Array [1 2] ~])))~", "MissingCloseBracket@5..5"},
      {R"~([a : b])~", R"~((Expr (Array [a ~,] ~]) ~;) (Expr (Unknown : b) ~;) (Unknown ]))~", "MissingComma@2..2 MissingCloseBracket@2..2 MissingSemicolon@2..2 UnknownExpression@3..6 MissingSemicolon@6..6 UnmatchedCloseBracket@6..7"},
      {R"~(f(..))~", R"~((Expr (Unknown f) ~;) => (Paren (Unknown ..)))~", "UnknownExpression@0..1 MissingSemicolon@1..1 UnknownExpression@2..4"},
      {R"~(f(, a))~", R"~(=> (Call f [(Unknown ~?) a]))~", "ExpressionExpected@2..2"},
      {R"~({"a": 1, "b": 2})~", R"~(=> (Record [(Named "a" : 1) (Named "b" : 2)]))~", ""},
      {R"~({"a": 1,})~", R"~(=> (Record [(Named "a" : 1)]))~", ""},
      {R"~({"a": 1 "b": 2})~", R"~((Expr (Record [(Named "a" : (StrCall 1 "b"))] ~}) ~;) (Expr (Unknown : 2) ~;) (Unknown }))~", "MissingCloseBrace@11..11 MissingSemicolon@11..11 UnknownExpression@11..14 MissingSemicolon@14..14 UnmatchedCloseBrace@14..15"},
      {R"~({"a": })~", R"~(=> (Record [(Named "a" : (Unknown ~?))]))~", "ExpressionExpected@5..5"},
      {R"~({"a": 1, b: 2})~", R"~((Expr (Record [(Named "a" : 1)] ~}) ~;) (Expr b ~;) (Expr (Unknown : 2) ~;) (Unknown }))~", "MissingCloseBrace@8..8 MissingSemicolon@8..8 MissingSemicolon@10..10 UnknownExpression@10..13 MissingSemicolon@13..13 UnmatchedCloseBrace@13..14"},
      {R"~({"a": ;})~", R"~((Unknown {) (Expr "a" ~;) (Expr (Unknown :)) (Unknown }))~", "UnexpectedToken@0..1 MissingSemicolon@4..4 UnknownExpression@4..5 UnmatchedCloseBrace@7..8"},
      {R"~(x = 1;)~", R"~((Rebind x = 1))~", ""},
      {R"~(x.y = 1;)~", R"~((Assign (Field x . y) = 1))~", ""},
      {R"~(x += 1;)~", R"~((Assign x += 1))~", ""},
      {R"~({ a b })~", R"~(=> (Block [(Expr a ~;)] b))~", "MissingSemicolon@3..3"},
      {R"~({ f(); if c { 1 } })~", R"~(=> (Block [(Expr (Call f []))] (If c (Block [] 1))))~", ""},
      {R"~({ return })~", R"~(=> (Block [(Return ~;)]))~", "MissingSemicolon@8..8"},
      {R"~(mod { })~", R"~((Mod ~<name> (Block [])))~", "MissingModuleName@3..3"},
      {R"~(fn type { })~", R"~((FnStmt ~type (Block [])))~", "MissingOpenParenAfterType@3..7"},
      {R"~(const x = 1;)~", R"~((Const ~x = 1))~", "InvalidConstantName@6..7"},
      {R"~(const @x = 1;)~", R"~((Const @x = 1))~", ""},
      {R"~(const = 1;)~", R"~((Unknown const) (Rebind (Unknown ~?) = 1))~", "UnexpectedToken@0..5 PatternExpected@5..5"},
      {R"~(let x)~", R"~((Let x ~= (Unknown ~?) ~;))~", "MissingBindOperator@5..5 ExpressionExpected@5..5 MissingSemicolon@5..5"},
      {R"~(let = 5;)~", R"~((Let (Unknown ~?) = 5))~", "PatternExpected@3..3"},
      {R"~(let x = ;)~", R"~((Let x = (Unknown ~?)))~", "ExpressionExpected@7..7"},
      {R"~(= 1;)~", R"~((Rebind (Unknown ~?) = 1))~", "PatternExpected@0..0"},
      {R"~(a ))~", R"~((Expr a ~;) (Unknown )))~", "MissingSemicolon@1..1 UnmatchedCloseParen@2..3"},
      {R"~({"a": 1}; x)~", R"~((Expr (Record [(Named "a" : 1)])) => x)~", ""},
      {R"~({ {"a": 1}; x })~", R"~((BlockStmt (Block [] (Record [(Named "a" : 1)]) ~})) (Empty) (Expr x ~;) (Unknown }))~", "MissingCloseBrace@10..10 MissingSemicolon@13..13 UnmatchedCloseBrace@14..15"},
      {R"~(1 })~", R"~((Expr 1 ~;) (Unknown }))~", "MissingSemicolon@1..1 UnmatchedCloseBrace@2..3"},
      {R"~())~", R"~((Unknown )))~", "UnmatchedCloseParen@0..1"},
      {R"~(])~", R"~((Unknown ]))~", "UnmatchedCloseBracket@0..1"},
      {R"~(})~", R"~((Unknown }))~", "UnmatchedCloseBrace@0..1"},
      {R"~({ })~", R"~(=> (Block []))~", ""},
      {R"~({ 1 })~", R"~(=> (Block [] 1))~", ""},
      {R"~({ 1; })~", R"~(=> (Block [(Expr 1)]))~", ""},
      {R"~(if c)~", R"~(=> (If c (Block ~{ [] ~})))~", "MissingOpenBrace@4..4 MissingCloseBrace@4..4"},
      {R"~(if)~", R"~(=> (If (Unknown ~?) (Block ~{ [] ~})))~", "ExpressionExpected@2..2 MissingOpenBrace@2..2 MissingCloseBrace@2..2"},
      {R"~(if c { } else x)~", R"~(=> (If c (Block []) (Else (Block ~{ [] x ~}))))~", "MissingOpenBrace@13..13 MissingCloseBrace@15..15"},
      {R"~(if a { } else if b { } else { })~", R"~(=> (If a (Block []) (Else (If b (Block []) (Else (Block []))))))~", ""},
      {R"~(while c { } else { })~", R"~(=> (While c (Block []) (Else (Block []))))~", ""},
      {R"~(for x in xs { } else { })~", R"~(=> (For x xs (Block []) (Else (Block []))))~", ""},
      {R"~(loop { x })~", R"~(=> (Loop (Block [(Expr x ~;)])))~", "MissingSemicolon@8..8"},
      {R"~(loop { if c { } })~", R"~(=> (Loop (Block [(BlockStmt (If c (Block [])))])))~", ""},
      {R"~(for x in 0..10 { })~", R"~(=> (For x (Range 0 .. 10) (Block [])))~", ""},
      {R"~(for x xs { })~", R"~((Unknown for) (Expr x ~;) (Expr xs ~;) => (Block []))~", "UnexpectedToken@0..3 MissingSemicolon@5..5 MissingSemicolon@8..8"},
      {R"~(match x { case 1 { } 2 { } })~", R"~(=> (Match x [(Case 1 (Block [])) (Case ~case 2 (Block []))]))~", "MissingCase@20..20"},
      {R"~(match x { case { } })~", R"~(=> (Match x [(Case (Unknown ~?) (Block []))]))~", "PatternExpected@14..14"},
      {R"~(match x { })~", R"~(=> (Match x []))~", ""},
      {R"~(match x)~", R"~(=> (Match x ~{ [] ~}))~", "MissingOpenBrace@7..7 MissingCloseBrace@7..7"},
      {R"~(match x { case 1 if y { } })~", R"~(=> (Match x [(Case 1 y (Block []))]))~", ""},
      {R"~(pub x)~", R"~(=> (Unknown pub x))~", "UnknownExpression@0..5"},
      {R"~(fn f(a { })~", R"~((FnStmt f (Params [a ~,] ~)) (Block [])))~", "MissingComma@6..6 MissingCloseParen@6..6"},
      {R"~(let [a, b = v;)~", R"~((Let (Array [a b ~,] ~]) = v))~", "MissingComma@9..9 MissingCloseBracket@9..9"},
      {R"~("a$()b")~", R"~(=> (Interp [(Unknown )]))~", "EmptyInterpolation@4..4"},
      {R"~("a${}b")~", R"~(=> (Interp [(Block [])]))~", ""},
      {R"~("${x}")~", R"~(=> (Interp [(Block [] x)]))~", ""},
      {R"~("$(a b)")~", R"~(=> (Interp [a]))~", "BadInterpolation@5..6"},
      {R"~("$(;)")~", R"~(=> (Interp [(Unknown ;)]))~", "BadInterpolation@3..4"},
      {R"~("a${")~", R"~(=> (Interp [(Unknown { " )]))~", "UnterminatedInterpolation@3..5"},
      // Interpolations side by side and nested, each after one that needed repairs.
      {R"~("$(a b) $(c ? d) ${e}")~", R"~(=> (Interp [a (Unknown c ? d) (Block [] e)]))~",
       "BadInterpolation@5..6 UnknownExpression@10..15"},
      {R"~("${ "$(x) $(y z)" } $(w) ${ "$(v)" }")~", R"~(=> (Interp [(Block [] (Interp [x y])) w (Block [] (Interp [v]))]))~",
       "BadInterpolation@14..15"},
  });
}

TEST(Patterns, TreesAndRepairs) {
  check_table({
      {R"~(let a or b and c = v;)~", R"~((Let (Or a or (And b and c)) = v))~", ""},
      {R"~(let not a or b = v;)~", R"~((Let (Or (Not not a) or b) = v))~", ""},
      {R"~(let a or b or c = v;)~", R"~((Let (Or (Or a or b) or c) = v))~", ""},
      {R"~(let a or = v;)~", R"~((Let a ~= (Unknown or) ~;) (Rebind (Unknown ~?) = v))~", "MissingBindOperator@5..5 UnknownExpression@6..8 MissingSemicolon@8..8 PatternExpected@8..8"},
      {R"~(let (a) = v;)~", R"~((Let (Paren a) = v))~", ""},
      {R"~(let (a,) = v;)~", R"~((Let (Record [a]) = v))~", ""},
      {R"~(let () = v;)~", R"~((Let (Record []) = v))~", ""},
      {R"~(let (..r) = v;)~", R"~((Let (Record [(Spread .. r)]) = v))~", ""},
      {R"~(let (..a, b) = v;)~", R"~((Let (Record [(Spread ~.. a) b]) = v))~", "MispositionedSpreadInRecordPattern@5..7"},
      {R"~(let (..a, ..b) = v;)~", R"~((Let (Record [(Spread ~.. a) (Spread .. b)]) = v))~", "MispositionedSpreadInRecordPattern@5..7"},
      {R"~(let [..a, ..b, ..c] = v;)~", R"~((Let (Array [(Spread .. a) b c]) = v))~", "DuplicateSpreadPattern@10..12 DuplicateSpreadPattern@15..17"},
      {R"~(let [1..2] = v;)~", R"~((Let (Array [(Range 1 .. 2)]) = v))~", "AmbiguousRangePattern@5..9"},
      {R"~(let [(1..2)] = v;)~", R"~((Let (Array [(Paren (Range 1 .. 2))]) = v))~", ""},
      {R"~(let [1..2 or 3] = v;)~", R"~((Let (Array [(Or (Range 1 .. 2) or 3)]) = v))~", ""},
      {R"~(let x..5 = v;)~", R"~((Let (Range (Const x) .. 5) = v))~", "InvalidConstantLiteral@4..5"},
      {R"~(let @lo..@hi = v;)~", R"~((Let (Range (Const @lo) .. (Const @hi)) = v))~", ""},
      {R"~(let (@a.. ) = v;)~", R"~((Let (Record [(Const @a) ~, (Spread .. (Empty@9))]) = v))~", "MissingComma@7..7"},
      {R"~(let -1 = v;)~", R"~((Let (Lit - 1) = v))~", ""},
      {R"~(let +2.5 = v;)~", R"~((Let (Lit + 2.5) = v))~", ""},
      {R"~(let -inf = v;)~", R"~((Let (Lit - inf) = v))~", ""},
      {R"~(let -nan = v;)~", R"~((Let nan = v))~", "NonNumberInArithmetic@4..8"},
      {R"~(let +true = v;)~", R"~((Let true = v))~", "NonNumberInArithmetic@4..9"},
      {R"~(let -"s" = v;)~", R"~((Let "s" = v))~", "NonNumberInArithmetic@4..8"},
      {R"~(let !1 = v;)~", R"~((Let 1 = v))~", "ExclamationInLiteralPattern@4..6"},
      {R"~(mut x = v;)~", R"~((Rebind (Bind ~mut x) = v))~", "MutInRebindPattern@0..3"},
      {R"~(let mut @x = v;)~", R"~((Let (Bind mut @x) = v))~", "ConstantInBindPattern@4..10"},
      {R"~(let mut _ = v;)~", R"~((Let (Unknown mut _) = v))~", "MutInDiscardPattern@4..9"},
      {R"~(let @x = v;)~", R"~((Let (Const @x) = v))~", ""},
      {R"~(let (:a) = v;)~", R"~((Let (Record [(Omit : a)]) = v))~", ""},
      {R"~(let (:1) = v;)~", R"~((Let (Record [(Omit : 1)]) = v))~", "BadOmitKeyRecordPattern@6..7"},
      {R"~(let (a: ) = v;)~", R"~((Let (Record [(Named a : (Unknown ~?))]) = v))~", "PatternExpected@7..7"},
      {R"~(let (, a) = v;)~", R"~((Let (Record [(Unknown ~?) a]) = v))~", "PatternExpected@5..5"},
      {R"~(let [.._] = v;)~", R"~((Let (Array [(Spread .. (Discard _))]) = v))~", "DiscardInSpreadPattern@7..8"},
      {R"~(let [..] = v;)~", R"~((Let (Array [(Spread .. (Empty@7))]) = v))~", ""},
      {R"~(fn f(..a, b) { })~", R"~((FnStmt f (Params [a b]) (Block [])))~", "MispositionedRestParameter@5..7"},
      {R"~(fn f(a, ..b) { })~", R"~((FnStmt f (Params [a (Spread .. b)]) (Block [])))~", ""},
      {R"~(fn f { })~", R"~((FnStmt f (Block [])))~", ""},
      {R"~(fn f(..a, ..b) { })~", R"~((FnStmt f (Params [a (Spread .. b)]) (Block [])))~", "MispositionedRestParameter@5..7"},
      {R"~(let + = 1;)~", R"~((Let (Unknown +) = 1))~", "UnknownPattern@4..5"},
      {R"~(let global = v;)~", R"~((Let (Unknown ~global) = v))~", "UnexpectedGlobal@4..10"},
      {R"~(let try = v;)~", R"~((Let (Unknown ~_) = v))~", "InvalidReservedKeyword@4..7"},
      {R"~(let _ = v;)~", R"~((Let (Discard _) = v))~", ""},
      {R"~(let (a: 1, "s": b, 0: c, "i$x": d) = v;)~", R"~((Let (Record [(Named a : 1) (Named "s" : b) (Named 0 : c) (InterpName (Unknown "i$x") : d)]) = v))~", "InterpolatedNameRecordPattern@25..30"},
      {R"~(let > 1 = v;)~", R"~((Let (Rel > 1) = v))~", ""},
      {R"~(let == x = v;)~", R"~((Let (Rel == (Const x)) = v))~", "InvalidConstantLiteral@7..8"},
      {R"~(let not = v;)~", R"~((Let (Unknown not) = v))~", "UnknownPattern@4..7"},
      {R"~(let [a, , b] = v;)~", R"~((Let (Array [a (Unknown ~?) b]) = v))~", "PatternExpected@8..8"},
      {R"~(x is not 1)~", R"~(=> (Is x (Not not 1)))~", ""},
      {R"~(mut y = 2;)~", R"~((Rebind (Bind ~mut y) = 2))~", "MutInRebindPattern@0..3"},
      {R"~(let (..a, ..b, c) = v;)~", R"~((Let (Record [(Spread ~.. a) (Spread ~.. b) c]) = v))~", "MispositionedSpreadInRecordPattern@5..7 MispositionedSpreadInRecordPattern@10..12"},
  });
}

// Declarations, loops, match cases, assignments, postfix forms and the statement/value boundary.
TEST(MoreForms, TreesAndRepairs) {
  check_table({
      {R"~(pub fn f(x) { x })~", R"~((FnStmt pub f (Params [x]) (Block [] x)))~", ""},
      {R"~(pub mod m { fn g() { } })~", R"~((Mod pub m (Block [(FnStmt g (Params []) (Block []))])))~", ""},
      {R"~(pub const @a = 1;)~", R"~((Const pub @a = 1))~", ""},
      {R"~(pub let x = 1;)~", R"~((Let pub x = 1))~", ""},
      {R"~(fn (x) { })~", R"~((FnStmt ~<name> (Params [x]) (Block [])))~", "MissingFunctionName@2..2"},
      {R"~(fn { })~", R"~((FnStmt ~<name> (Block [])))~", "MissingFunctionName@2..2"},
      {R"~(fn f(a, b) {"a": 1})~", R"~(=> (Fn (Block ~{ [(Expr (Call f [a b]) ~;)] (Record [(Named "a" : 1)]) ~})))~", "MissingOpenBrace@2..2 MissingSemicolon@10..10 MissingCloseBrace@19..19"},
      {R"~(let f = fn(x) { x + 1 };)~", R"~((Let f = (Fn (Params [x]) (Block [] (Infix x + 1)))))~", ""},
      {R"~(let g = fn { it };)~", R"~((Let g = (Fn (Block [] it))))~", ""},
      {R"~(while x { break 1; continue; })~", R"~(=> (While x (Block [(Break 1) (Continue)])))~", ""},
      {R"~(while { })~", R"~(=> (While (Block []) (Block ~{ [] ~})))~", "MissingOpenBrace@9..9 MissingCloseBrace@9..9"},
      {R"~(for (k: v) in pairs { })~", R"~(=> (For (Record [(Named k : v)]) pairs (Block [])))~", ""},
      {R"~(for x in xs { x })~", R"~(=> (For x xs (Block [(Expr x ~;)])))~", "MissingSemicolon@15..15"},
      {R"~(match x { case 1 if { } })~", R"~(=> (Match x [(Case 1 (Block []) (Block ~{ []))] ~}))~", "MissingOpenBrace@23..23 MissingCloseBrace@25..25"},
      {R"~(match x { 1 if y { } })~", R"~(=> (Match x [(Case ~case 1 y (Block []))]))~", "MissingCase@9..9"},
      {R"~(match x { case (a: 1) { } case [a, ..b] if a > b { a } })~", R"~(=> (Match x [(Case (Record [(Named a : 1)]) (Block [])) (Case (Array [a (Spread .. b)]) (Infix a > b) (Block [] a))]))~", ""},
      {R"~(match x { case 1 {"a": 1} })~", R"~((BlockStmt (Match x [] ~})) (Expr (Unknown case 1) ~;) (Expr (Record [(Named "a" : 1)]) ~;) (Unknown }))~", "MissingCloseBrace@9..9 UnknownExpression@10..16 MissingSemicolon@16..16 MissingSemicolon@25..25 UnmatchedCloseBrace@26..27"},
      {R"~(match x { case 1 { } ) })~", R"~((BlockStmt (Match x [(Case 1 (Block []))] ~})) (Unknown )) (Unknown }))~", "MissingCloseBrace@20..20 UnmatchedCloseParen@21..22 UnmatchedCloseBrace@23..24"},
      {R"~(loop { } + 1)~", R"~((BlockStmt (Loop (Block []))) => (Prefix + 1))~", ""},
      {R"~(x = if c { 1 } else { 2 } * 3;)~", R"~((Rebind x = (Infix (If c (Block [] 1) (Else (Block [] 2))) * 3)))~", ""},
      {R"~(if c { 1 } else { 2 } * 3)~", R"~((BlockStmt (If c (Block [] 1) (Else (Block [] 2)))) => (Unknown * 3))~", "UnknownExpression@22..25"},
      {R"~(a ? b : c ? d : e)~", R"~(=> (Cond a ? b : (Cond c ? d : e)))~", ""},
      {R"~(x -= 1; y *= 2; z /= 3; w %= 4; v ^= 5; u &&= 6; t ||= 7; s ??= 8;)~", R"~((Assign x -= 1) (Assign y *= 2) (Assign z /= 3) (Assign w %= 4) (Assign v ^= 5) (Assign u &&= 6) (Assign t ||= 7) (Assign s ??= 8))~", ""},
      {R"~(x == y != z =~ w !~ v)~", R"~(=> (Infix (Infix (Infix (Infix x == y) != z) =~ w) !~ v))~", ""},
      {R"~(a > b >= c < d <= e)~", R"~(=> (Infix (Infix (Infix (Infix a > b) >= c) < d) <= e))~", ""},
      {R"~(a + b - c * d / e % f)~", R"~(=> (Infix (Infix a + b) - (Infix (Infix (Infix c * d) / e) % f)))~", ""},
      {R"~(x::f(..xs, y))~", R"~(=> (ExtCall x :: f [(Spread .. xs) y]))~", ""},
      {R"~(x.y.z = 1;)~", R"~((Assign (Field (Field x . y) . z) = 1))~", ""},
      {R"~(x[0] = 1;)~", R"~((Assign (Index x 0) = 1))~", ""},
      {R"~(f() = 1;)~", R"~((Assign (Call f []) = 1))~", ""},
      {R"~([a, b] = [b, a];)~", R"~((Rebind (Array [a b]) = (Array [b a])))~", ""},
      {R"~((a) = 1;)~", R"~((Rebind (Paren a) = 1))~", ""},
      {R"~(1 = 2;)~", R"~((Rebind 1 = 2))~", ""},
      // A name or literal is read as a pattern only when what follows can continue one or is `=`.
      {R"~(a and b = 1;)~", R"~((Rebind (And a and b) = 1))~", ""},
      {R"~(a or b = 1;)~", R"~((Rebind (Or a or b) = 1))~", ""},
      {R"~(a..b = 1;)~", R"~((Rebind (Range (Const a) .. (Const b)) = 1))~", "InvalidConstantLiteral@0..1 InvalidConstantLiteral@3..4"},
      {R"~(1..<2 = x;)~", R"~((Rebind (Range 1 ..< 2) = x))~", ""},
      {R"~(a b .. = 1;)~", R"~((Expr a ~;) (Assign (Unknown b ..) = 1))~", "MissingSemicolon@1..1 UnknownExpression@2..6"},
      {R"~("s" c = 1;)~", R"~((Expr "s" ~;) (Rebind c = 1))~", "MissingSemicolon@3..3"},
      {R"~(x += 1; y)~", R"~((Assign x += 1) => y)~", ""},
      {R"~(return)~", R"~((Return ~;))~", "MissingSemicolon@6..6"},
      {R"~(break x)~", R"~((Break x ~;))~", "MissingSemicolon@7..7"},
      {R"~(f"a$x" 'b')~", R"~(=> (StrCall (StrCall f (Interp [x])) 'b'))~", ""},
      {R"~(a."s")~", R"~((Expr a ~;) => (Unknown . "s"))~", "MissingSemicolon@1..1 UnknownExpression@1..5"},
      {R"~(a.if)~", R"~(=> (Field a . if))~", ""},
      {R"~(x is mut y)~", R"~(=> (Is x (Bind mut y)))~", ""},
      {R"~(x is _)~", R"~(=> (Is x (Discard _)))~", ""},
      {R"~(x is [1, ..r])~", R"~(=> (Is x (Array [1 (Spread .. r)])))~", ""},
      {R"~(x is (..))~", R"~(=> (Is x (Record [(Spread .. (Empty@8))])))~", ""},
      {R"~(x is "a" or "b" and not "c")~", R"~(=> (Is x (Or "a" or (And "b" and (Not not "c")))))~", ""},
      {R"~((a: if c { 1 } else { 2 }))~", R"~(=> (Record [(Named a : (If c (Block [] 1) (Else (Block [] 2))))]))~", ""},
      {R"~([if c { 1 } else { 2 }, loop { }])~", R"~(=> (Array [(If c (Block [] 1) (Else (Block [] 2))) (Loop (Block []))]))~", ""},
      {R"~(let let = 1;)~", R"~((Unknown let) (Let (Unknown ~?) = 1))~", "UnexpectedToken@0..3 PatternExpected@7..7"},
      {R"~(let x = 1 let y = 2;)~", R"~((Let x = 1 ~;) (Let y = 2))~", "MissingSemicolon@9..9"},
      {R"~(const @x)~", R"~((Const @x ~= (Unknown ~?) ~;))~", "MissingBindOperator@8..8 ExpressionExpected@8..8 MissingSemicolon@8..8"},
      {R"~({ let x = 1 })~", R"~(=> (Block [(Let x = 1 ~;)]))~", "MissingSemicolon@11..11"},
      {R"~({ x = 1 })~", R"~(=> (Block [(Rebind x = 1 ~;)]))~", "MissingSemicolon@7..7"},
      {R"~(fn f() { return 1 })~", R"~((FnStmt f (Params []) (Block [(Return 1 ~;)])))~", "MissingSemicolon@17..17"},
      {R"~(a else b)~", R"~((Expr a ~;) => (Unknown else b))~", "MissingSemicolon@1..1 UnknownExpression@2..8"},
      {R"~(f(a else b))~", R"~(=> (Call f [a (Unknown else b)]))~", "UnknownExpression@4..10"},
      {R"~({ a case b })~", R"~((BlockStmt (Block [] a ~})) (Expr (Unknown case b) ~;) (Unknown }))~", "MissingCloseBrace@3..3 UnknownExpression@4..10 MissingSemicolon@10..10 UnmatchedCloseBrace@11..12"},
      {R"~(x::(a)::b::type)~", R"~(=> (ExtCall x :: (Paren a) ~([(Unknown :: b :: type)] ~)))~", "MissingOpenParenAfterExtension@6..6 UnknownExpression@6..15 MissingCloseParen@15..15"},
      {R"~(f(1)(2)[3].4!)~", R"~(=> (Assert (Field (Index (Call (Call f [1]) [2]) 3) . 4) !))~", ""},
      {R"~("a" "b" "c")~", R"~(=> (StrCall (StrCall "a" "b") "c"))~", ""},
  });
}

TEST(Dump, FromFile) {
  // A development aid: PARSER_DUMP=file prints the tree of each line.
  const char* path = std::getenv("PARSER_DUMP");
  if (path == nullptr) GTEST_SKIP();
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto p = parse(line);
    if (std::getenv("DUMP_CPP") != nullptr) {
      std::printf("    {R\"~(%s)~\", R\"~(%s)~\", \"%s\"},\n", line.c_str(), print(*p).c_str(),
                  print_diagnostics(p->diagnostics).c_str());
      continue;
    }
    std::printf("%s\n  %s\n  %s | %s\n", line.c_str(), print(*p, std::getenv("RANGES") != nullptr).c_str(),
                print_diagnostics(p->lexer_diagnostics).c_str(), print_diagnostics(p->diagnostics).c_str());
  }
}

}  // namespace
}  // namespace ostrel::test
