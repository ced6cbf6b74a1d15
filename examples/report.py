"""Compile an Ostrel script or template and print its diagnostics; with --listing also its constant
table and its instructions, each beside the source text its source-map record covers.

usage: python3 examples/report.py [--listing] [--template] [FILE]
Without FILE it compiles a small sample (a template one with --template). It uses only the public
module; the layout of the bytes it reads is described in docs/architecture.md, "The serialised chunk".
"""

import argparse
import struct

from ostrel._compiler.core import Config, compile, get_diagnostic_message, op_codes

SAMPLE = """fn area(shape) {
  match shape {
    case (kind: "square", side: s) { s * s }
    case (kind: "rect", w, h) if w > 0 { w * h }
    case _ { 0 }
  }
}
let mut total = 0;
for s in [(kind: "square", side: 2), (kind: "rect", w: 3, h: 4)] { total += area(s); }
let [first, ..rest] = [1, 2, 3];
let unused = while total > 100 { break total; } else { nil };
print("total ${total}, first $first, rest $rest");
"""

TEMPLATE_SAMPLE = """Dear ${user.name ?? "reader"},
you have $count new messages; the last came $(hours:.1) hours ago.
${if count > 9 { "Time to tidy up!" } else { "" }}
"""

# The code of the records that map each instruction to its source (get_diagnostic_message calls it
# SourceMap); they come one per instruction, in instruction order.
SOURCE_MAP = 12000

# The operands behind each op byte: R a register (unsigned), P an immediate (signed); "*" makes the
# operand a list whose length is the P just before it. Every operand is one byte, or four
# little-endian bytes when the op byte has the wide flag 0x80.
LAYOUTS = {
    "RRR": "Add Sub Mul Div Mod Pow Eq Neq Lt Lte Gt Gte Aeq Naeq Same Nsame In And Or GetDyn SetDyn",
    "RR": "Pos Neg Not InGlobal Type ToBoolean IsBoolean IsNumber IsString IsRecord IsArray Assign "
          "GetGlobalDyn FieldDyn FieldOptDyn ItemRangeDyn ItemRangeExclusiveDyn Length",
    "R": "AssertNonNil Uninit Record Array Item Spread If IfNot IfNotInit IfNil IfNotNil Return",
    "RP": "Constant GetGlobal Module",
    "PR": "Field FieldIndex FieldOpt FieldOptIndex",
    "RPR": "GetUpvalue SetUpvalue",
    "RRP": "Format Has HasIndex Get GetIndex Set SetIndex SliceStart SliceEnd",
    "RRPP": "Slice",
    "RRRR": "SliceDyn SliceExclusiveDyn",
    "PP": "ItemRange",
    "P": "Loop",
    "PRR": "LoopFor LoopRange LoopRangeExclusive",
    "RPP": "Func FuncVarg",
    "": "Freeze LoopEnd Break Continue Else IfEnd FuncEnd",
    "RP*R": "Concat",
    "RRP*P": "Omit",
    "RPP*RP*P": "Call",
    "RRP*RP*P": "CallDyn",
}
OPERANDS = {name: layout for layout, names in LAYOUTS.items() for name in names.split()}

# Source text shown beside an instruction is cut to this many characters (and to its first line).
SHOWN_TEXT = 40


def listing(image):
    """The instructions of a serialised chunk, one text line each."""
    code_length = struct.unpack_from("<I", image, 4)[0]
    code = image[8:8 + code_length]
    names = {number: name for name, number in op_codes().items()}
    lines, at = [], 0
    while at < len(code):
        byte = code[at]
        name, wide = names[byte & 0x7F], byte & 0x80
        size, at = 4 if wide else 1, at + 1
        operands, layout, i = [], OPERANDS[name], 0
        while i < len(layout):
            repeat = layout[i] == "*"
            kind = layout[i + 1] if repeat else layout[i]
            for _ in range(operands[-1] if repeat else 1):
                operands.append(int.from_bytes(code[at:at + size], "little", signed=kind == "P"))
                at += size
            i += 2 if repeat else 1
        lines.append(" ".join([name + ("/wide" if wide else "")] + [str(o) for o in operands]))
    return lines


def constants(image):
    """The constant table of a serialised chunk, in index order: None, True, False, a float, a str,
    or ("ordinal", n)."""
    code_length = struct.unpack_from("<I", image, 4)[0]
    at = 12 + code_length  # past the header, the code and the section's length field
    result = []
    while at < len(image):
        tag, at = image[at], at + 1
        if tag <= 2:
            result.append((None, True, False)[tag])
        elif tag == 3:
            result.append(("ordinal", struct.unpack_from("<I", image, at)[0]))
            at += 4
        elif tag == 4:
            result.append(struct.unpack_from("<d", image, at)[0])
            at += 8
        else:
            length = struct.unpack_from("<I", image, at)[0]
            result.append(image[at + 4:at + 4 + length].decode("utf-8"))
            at += 4 + length
    return result


def constant_text(value):
    """A constant as the listing shows it."""
    if value is None:
        return "nil"
    if isinstance(value, bool):
        return "true" if value else "false"
    if isinstance(value, tuple):
        return f"ordinal {value[1]}"
    return repr(value)


def records(numbers):
    """The result list as (start line, start column, end line, end column, code) tuples."""
    return [tuple(numbers[i:i + 5]) for i in range(0, len(numbers), 5)]


def source_texts(script, numbers):
    """The source text of every source-map record, in order: one per instruction. Lines and columns
    are 1-based and count code points, as str indexes do; the end is exclusive."""
    starts = [0] + [i + 1 for i, c in enumerate(script) if c == "\n"]

    def index(line, column):
        return starts[line - 1] + column - 1

    return [script[index(line, column):index(end_line, end_column)]
            for line, column, end_line, end_column, code in records(numbers) if code == SOURCE_MAP]


def shortened(text):
    """The first line of the text, cut to SHOWN_TEXT characters; an ellipsis marks what was left out."""
    first = text.split("\n", 1)[0].rstrip()
    cut = first != text.rstrip()
    if len(first) > SHOWN_TEXT:
        first, cut = first[:SHOWN_TEXT - 1], True
    return first + ("…" if cut else "")


def annotated_listing(script, data, numbers):
    """Each instruction beside the (shortened) source text of its source-map record."""
    return list(zip(listing(data), map(shortened, source_texts(script, numbers)), strict=True))


def report(script, show_listing=False, template=False):
    """The printed report, as a list of lines."""
    data, numbers = compile(script, Config(input_mode="template" if template else "script"))
    lines = [f"bytecode: {'none, an error was reported' if data is None else f'{len(data)} bytes'}"]
    for line, column, end_line, end_column, code in records(numbers):
        if code == SOURCE_MAP:
            continue
        kind, name, message = get_diagnostic_message(code)
        lines.append(f"{line}:{column}-{end_line}:{end_column} {kind} {name} ({code}): {message}")
    if show_listing and data is not None:
        lines.append("constants:")
        lines += [f"{number:5}  {constant_text(value)}" for number, value in enumerate(constants(data))]
        lines.append("instructions:")
        for number, (text, source) in enumerate(annotated_listing(script, data, numbers)):
            lines.append(f"{number:5}  {text:<26}  {source}".rstrip())
    return lines


def main(arguments=None):
    parser = argparse.ArgumentParser(description="Compile an Ostrel file and print its diagnostics.")
    parser.add_argument("--listing", action="store_true", help="also print the constants and instructions")
    parser.add_argument("--template", action="store_true", help="compile the file as a template")
    parser.add_argument("file", nargs="?", help="the file to compile (default: a small sample)")
    options = parser.parse_args(arguments)
    if options.file:
        # newline="": line ends reach the compiler as they are in the file.
        with open(options.file, encoding="utf-8", newline="") as source:
            script = source.read()
    else:
        script = TEMPLATE_SAMPLE if options.template else SAMPLE
    print("\n".join(report(script, options.listing, options.template)))


if __name__ == "__main__":
    main()
