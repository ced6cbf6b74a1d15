"""A small reader of the serialised chunk, for tests: constants and an instruction listing. The
layout it reads (header, code, constants) is described in docs/architecture.md, "The serialised
chunk"; it checks the two length fields as it goes."""

import struct
from dataclasses import dataclass

# The operand layouts the build writes from the op table: R register (unsigned), P immediate
# (signed), "*R" and "*P" a list whose length is the immediately preceding P operand.
from op_layouts import LAYOUTS


def operand_kinds(layout):
    """The layout string split into its operands: "RP*R" gives ["R", "P", "*R"]."""
    kinds, at = [], 0
    while at < len(layout):
        size = 2 if layout[at] == "*" else 1
        kinds.append(layout[at:at + size])
        at += size
    return kinds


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
        assert layout is not None, f"{name} is never written"
        size = 4 if wide else 1
        operands = []
        for kind in operand_kinds(layout):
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
