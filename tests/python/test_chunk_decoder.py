import struct

from chunk_decoder import decode


def test_reads_a_hand_made_image(core):
    names = {number: name for name, number in core.op_codes().items()}
    # Func 0 0 1 (narrow); Assign 256 1 (wide); Return 0; FuncEnd; constants "ab", 1.5, true, ordinal 7.
    code = bytes([93, 0, 0, 1, 40 + 128]) + struct.pack("<II", 256, 1) + bytes([96, 0, 95])
    constants = bytes([5]) + struct.pack("<I", 2) + b"ab" + bytes([4]) + struct.pack("<d", 1.5) + bytes([1, 3])
    constants += struct.pack("<I", 7)
    image = struct.pack("<I", 8 + len(code) + len(constants)) + struct.pack("<I", len(code)) + code
    image += struct.pack("<I", len(constants)) + constants
    chunk = decode(image, names)
    assert chunk.listing() == ["Func 0 0 1", "Assign/w 256 1", "Return 0", "FuncEnd"]
    assert chunk.constants == ["ab", 1.5, True, ("ordinal", 7)]
