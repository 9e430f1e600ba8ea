"""Holds the stored-value reader and rewriter against Samba's own parser.

Usage: python3 crosscheck.py PROBE

PROBE is the dosattrib_probe program. For a table of the forms Samba writes
(from its own encoder, ndr_pack) or reads, and for values derived from them at random (seeded, so a failure
repeats), it checks that:
- the reader recognises a value exactly when Samba parses it, with the word
  Samba reads (for a text alone, Samba runs sscanf's "%x", whose matching is
  asked of the C library here);
- the rewritten value parses with Samba to the same version and fields, its
  attrib without the four bits, any hex text in front without them too.
Samba's parser takes texts in the server's DOS code page; Python's bindings
refuse bytes above 127 there, so such values are left out of the random part.
"""
import ctypes
import random
import struct
import subprocess
import sys

from samba.dcerpc import xattr
from samba.ndr import ndr_pack, ndr_unpack

RESET = 0x27
LIBC = ctypes.CDLL(None)


def le16(v):
    return struct.pack('<H', v)


def le32(v):
    return struct.pack('<I', v)


def le64(v):
    return struct.pack('<Q', v)


def sscanf_hex(text):
    """What sscanf(text, "%x") gives: None when it matches nothing."""
    word = ctypes.c_uint(0)
    got = LIBC.sscanf(ctypes.c_char_p(text), b"%x", ctypes.byref(word))
    return word.value if got == 1 else None


def samba(value):
    """Samba's reading: (version, attrib, record fields, text) or None."""
    try:
        parsed = ndr_unpack(xattr.DOSATTRIB, value, allow_remaining=True)
    except Exception as error:  # the bindings raise a plain RuntimeError
        if 'Conversion' in str(error):
            return 'charset'
        return None
    text = value.split(b'\0', 1)[0]
    if parsed.version == 0xFFFF:
        word = sscanf_hex(text)
        if word is None:
            return None  # Samba would read an undefined word
        return (0xFFFF, word, (), text)
    info = parsed.info
    fields = tuple((name, getattr(info, name)) for name in sorted(dir(info))
                   if not name.startswith('_') and name != 'attrib')
    return (parsed.version, info.attrib, fields, text)


def v_record(version, attrib, name=b'report.doc'):
    create = 0x01DA2B3C4D5E6F70
    change = 0x01D9111122223333
    if version == 1:
        return le32(attrib) + le32(0x0A0B0C0D) + le64(0x1111) + le64(0x2000) + le64(create) + \
            le64(change)
    if version == 2:
        return le32(1) + le32(attrib) + le32(0x0A0B0C0D) + le64(0x1111) + le64(0x2000) + \
            le64(create) + le64(change) + le64(0x01D8444455556666) + name + b'\0'
    if version == 3:
        return le32(0x11) + le32(attrib) + le32(0x0A0B0C0D) + le64(0x1111) + le64(0x2000) + \
            le64(create) + le64(change)
    if version == 4:
        return le32(0x51) + le32(attrib) + le64(0x01D7777788889999) + le64(create)
    return le32(0x11) + le32(attrib) + le64(create)


def blob(text, version, attrib, pad=b'\0', tail=b'', **kw):
    out = text + b'\0'
    out += pad * (len(out) % 2)
    out += le16(version) + le16(version)
    out += pad * ((4 - len(out) % 4) % 4)
    return out + v_record(version, attrib, **kw) + tail


def packed():
    """The values Samba's own encoder writes, for each version."""
    values = []
    infos = [(1, xattr.DosInfo1), (2, xattr.DosInfo2Old), (3, xattr.DosInfo3),
             (4, xattr.DosInfo4), (5, xattr.DosInfo5)]
    for attrib in (0x27, 0x80000023, 0x10, 0):
        for version, kind in infos:
            info = kind()
            info.attrib = attrib
            if hasattr(info, 'valid_flags'):
                info.valid_flags = xattr.XATTR_DOSINFO_ATTRIB | xattr.XATTR_DOSINFO_CREATE_TIME
            info.create_time = 0x01DA2B3C4D5E6F70
            if version == 2:
                info.name = 'report.doc'
            value = xattr.DOSATTRIB()
            value.version = version
            value.info = info
            values.append(ndr_pack(value))
        compat = xattr.DosInfoFFFFCompat()
        compat.attrib = attrib
        value = xattr.DOSATTRIB()
        value.version = 0xFFFF
        value.info = compat
        values.append(ndr_pack(value))
    return values


def table():
    cases = [
        b'0x27', b'0x27\0', b'0X27', b'0X27\0', b'0xA7', b'0XA7\0', b'0x00000027', b'0X0000002F',
        b'0xFFFFFFFF\0', b'0x8000002F', b'27', b' 0x27', b'\t0x27\0', b'0x27 ', b'0x27\n',
        b'0x27zz', b'+0x27', b'-0x1', b'-1', b'0x123456789', b'0x1ffffffffffffffff',
        b'0x000000027', b'1x27', b'0x', b'0xg', b'x27', b'', b'\0', b'  ', b'-', b'0x22\0\0',
        b'0x10', b'0x0',
    ] + packed()
    for version in range(1, 6):
        for text in (b'', b'0x27', b'0X27', b'0x00000027', b'zz', b'0x2'):
            cases.append(blob(text, version, 0x27))
            cases.append(blob(text, version, 0x80000023, pad=b'\x7f'))
        cases.append(blob(b'0x27', version, 0x27, tail=b'more'))
        cases.append(blob(b'', version, 0x10))
    cases.append(blob(b'0x7', 2, 0x7, name=b''))
    cases.append(blob(b'0x7', 2, 0x7, name=b'a'))
    cases.append(blob(b'0x7', 2, 0x7, name=b'ab')[:-1])
    cases.append(blob(b'0x7', 2, 0x7, name=b'')[:-1])
    return cases


def mutations(rng, base, count):
    for _ in range(count):
        value = bytearray(base)
        for _ in range(rng.randint(1, 3)):
            kind = rng.randrange(4)
            if kind == 0 and value:
                value[rng.randrange(len(value))] = rng.choice(
                    [0, 1, 2, 4, 5, 0x20, 0x27, 0x30, 0x78, 0x58, 0x2d, 0x41, 0xff & rng.getrandbits(7)])
            elif kind == 1 and value:
                del value[rng.randrange(len(value))]
            elif kind == 2:
                value.insert(rng.randrange(len(value) + 1), rng.getrandbits(7))
            else:
                value = value[:rng.randrange(len(value) + 1)]
        yield bytes(value)


def probe(binary, values):
    lines = ''.join((v.hex() or '-') + '\n' for v in values)
    result = subprocess.run([binary], input=lines, capture_output=True, text=True, check=True)
    answers = result.stdout.splitlines()
    assert len(answers) == len(values), result.stdout[-300:]
    out = []
    for answer in answers:
        if answer == '-':
            out.append(None)
        else:
            word, cleared, changed = answer.split(' ')
            out.append((int(word, 16), b'' if cleared == '-' else bytes.fromhex(cleared),
                        changed == '1'))
    return out


def check(binary, values):
    failures = []
    skipped = 0
    for value, ours in zip(values, probe(binary, values)):
        theirs = samba(value)
        if theirs == 'charset':
            skipped += 1
            continue
        if (ours is None) != (theirs is None):
            failures.append(f'{value.hex()}: ours {ours and hex(ours[0])}, Samba {theirs}')
            continue
        if ours is None:
            continue
        version, word, fields, text = theirs
        if ours[0] != word:
            failures.append(f'{value.hex()}: word {ours[0]:#x}, Samba {word:#x}')
            continue
        after = samba(ours[1])
        if after is None or after == 'charset':
            failures.append(f'{value.hex()}: rewritten {ours[1].hex()} does not parse')
            continue
        a_version, a_word, a_fields, a_text = after
        if (a_version, a_word, a_fields) != (version, word & ~RESET, fields):
            failures.append(f'{value.hex()}: rewritten {ours[1].hex()} reads {after}')
            continue
        text_word = sscanf_hex(text) if text else None
        if version != 0xFFFF:
            want = text if text_word is None or not text_word & RESET else None
            if want is not None and a_text != want:
                failures.append(f'{value.hex()}: text changed to {a_text!r}')
            if want is None and sscanf_hex(a_text) != text_word & ~RESET:
                failures.append(f'{value.hex()}: text {a_text!r} still shows a bit')
        if ours[2] != (ours[1] != value):
            failures.append(f'{value.hex()}: changed flag wrong')
        if not word & RESET and (text_word is None or not text_word & RESET):
            if ours[2]:
                failures.append(f'{value.hex()}: rewritten though nothing was set')
    return failures, skipped


def main():
    binary = sys.argv[1]
    cases = table()
    failures, _ = check(binary, cases)
    recognised = sum(1 for v in cases if samba(v) not in (None, 'charset'))
    print(f'table: {len(cases)} values, {recognised} parsed by Samba, {len(failures)} failures')
    rng = random.Random(11)
    derived = []
    for base in cases:
        derived.extend(mutations(rng, base, 60))
    more, skipped = check(binary, derived)
    print(f'derived: {len(derived)} values, {skipped} left to the code page, '
          f'{len(more)} failures')
    failures += more
    for line in failures[:40]:
        print('FAIL:', line)
    print(f'{len(cases) + len(derived) - skipped - len(failures)} passed, {len(failures)} failed')
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
