"""Compile an Ostrel script and print its diagnostics, and with --listing its instructions.

usage: python3 examples/report.py [--listing] [FILE]   (compiles a small sample script without FILE)
"""

import struct
import sys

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


def listing(image):
    """The instructions of a serialised chunk, one text line each, with the constant table."""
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


def main():
    arguments = sys.argv[1:]
    show_listing = "--listing" in arguments
    files = [a for a in arguments if a != "--listing"]
    script = open(files[0], encoding="utf-8").read() if files else SAMPLE
    data, numbers = compile(script, Config())
    print(f"bytecode: {'withheld' if data is None else f'{len(data)} bytes'}")
    for i in range(0, len(numbers), 5):
        line, column, end_line, end_column, code = numbers[i:i + 5]
        kind, name, message = get_diagnostic_message(code)
        if name == "SourceMap":
            continue
        print(f"{line}:{column}-{end_line}:{end_column} {kind} {name} ({code}): {message}")
    if show_listing and data is not None:
        for number, text in enumerate(listing(data)):
            print(f"{number:5}  {text}")


if __name__ == "__main__":
    main()
