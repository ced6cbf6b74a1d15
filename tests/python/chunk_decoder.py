"""A small reader of the serialised chunk, for tests: constants and an instruction listing."""

import struct
from dataclasses import dataclass

# Operand kinds after the op byte: R register (unsigned), P immediate (signed). "*R" and "*P" are a
# list whose length is the immediately preceding P operand.
LAYOUTS = {
    **dict.fromkeys(["Add", "Sub", "Mul", "Div", "Mod", "Pow"], "RRR"),
    **dict.fromkeys(["Pos", "Neg", "Not"], "RR"),
    **dict.fromkeys(["Eq", "Neq", "Lt", "Lte", "Gt", "Gte", "Aeq", "Naeq", "Same", "Nsame", "In"], "RRR"),
    "InGlobal": "RR",
    "Concat": ["R", "P", "*R"],
    "Format": "RRP",
    "And": "RRR", "Or": "RRR",
    "AssertNonNil": "R",
    "Type": "RR", "ToBoolean": "RR",
    **dict.fromkeys(["IsBoolean", "IsNumber", "IsString", "IsRecord", "IsArray"], "RR"),
    "Constant": "RP", "Uninit": "R", "Assign": "RR",
    "GetUpvalue": "RPR", "SetUpvalue": "RPR",
    "GetGlobal": "RP", "GetGlobalDyn": "RR",
    "Record": "R", "Module": "RP",
    "Field": "PR", "FieldDyn": "RR", "FieldIndex": "PR",
    "FieldOpt": "PR", "FieldOptDyn": "RR", "FieldOptIndex": "PR",
    "Omit": ["R", "R", "P", "*P"],
    "Array": "R", "Item": "R", "ItemRange": "PP",
    "ItemRangeDyn": "RR", "ItemRangeExclusiveDyn": "RR",
    "Spread": "R", "Freeze": "",
    "Has": "RRP", "HasIndex": "RRP",
    "Get": "RRP", "GetDyn": "RRR", "GetIndex": "RRP",
    "Set": "RRP", "SetDyn": "RRR", "SetIndex": "RRP",
    "Slice": "RRPP", "SliceStart": "RRP", "SliceEnd": "RRP",
    "SliceDyn": "RRRR", "SliceExclusiveDyn": "RRRR",
    "Length": "RR",
    "Loop": "P", "LoopFor": "PRR", "LoopRange": "PRR", "LoopRangeExclusive": "PRR",
    "LoopEnd": "", "Break": "", "Continue": "",
    "If": "R", "IfNot": "R", "IfNotInit": "R", "IfNil": "R", "IfNotNil": "R",
    "Else": "", "IfEnd": "",
    "Func": "RPP", "FuncVarg": "RPP", "FuncEnd": "",
    "Return": "R",
    "Call": ["R", "P", "P", "*R", "P", "*P"],
    "CallDyn": ["R", "R", "P", "*R", "P", "*P"],
}


@dataclass
class Instruction:
    name: str
    wide: bool
    operands: list

    def __str__(self):
        return " ".join([self.name + ("/w" if self.wide else "")] + [str(o) for o in self.operands])


@dataclass
class Chunk:
    code: list
    constants: list

    def listing(self):
        return [str(instruction) for instruction in self.code]


def decode(image, names):
    """`names` maps op number to op name (from op_codes())."""
    total, length = struct.unpack_from("<II", image, 0)
    assert total == len(image) - 4, "first field must be the length of the rest"
    code = image[8:8 + length]
    (section,) = struct.unpack_from("<I", image, 8 + length)
    assert 12 + length + section == len(image), "constant section length"
    return Chunk(_instructions(code, names), _constants(image[12 + length:]))


def _instructions(code, names):
    result = []
    at = 0
    while at < len(code):
        byte = code[at]
        at += 1
        wide = byte >= 128
        name = names[byte & 0x7F]
        layout = LAYOUTS[name]
        size = 4 if wide else 1
        operands = []
        for kind in layout:
            count = operands[-1] if kind.startswith("*") else 1
            for _ in range(count):
                raw = code[at:at + size]
                assert len(raw) == size, f"truncated {name}"
                at += size
                signed = kind.endswith("P")
                operands.append(int.from_bytes(raw, "little", signed=signed))
        result.append(Instruction(name, wide, operands))
    return result


def _constants(section):
    result = []
    at = 0
    while at < len(section):
        tag = section[at]
        at += 1
        if tag == 0:
            result.append(None)
        elif tag in (1, 2):
            result.append(tag == 1)
        elif tag == 3:
            result.append(("ordinal", struct.unpack_from("<I", section, at)[0]))
            at += 4
        elif tag == 4:
            result.append(struct.unpack_from("<d", section, at)[0])
            at += 8
        elif tag == 5:
            (n,) = struct.unpack_from("<I", section, at)
            at += 4
            result.append(section[at:at + n].decode("utf-8"))
            at += n
        else:
            raise AssertionError(f"unknown constant tag {tag}")
    return result
