"""Reading Standard MIDI Files in the tests."""


def read_vlq(data, pos):
    """The variable-length quantity (seven bits a byte, high bit set on all but the last) at
    data[pos]; returns it and the position after it."""
    n = 0
    while True:
        b = data[pos]
        pos += 1
        n = (n << 7) | (b & 0x7F)
        if not b & 0x80:
            return n, pos
