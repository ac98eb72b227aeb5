"""Reading what a client sends: PRELOGIN options, LOGIN7, SQL batches and
RPC calls with their parameters."""

import struct

PRELOGIN_VERSION = 0x00
PRELOGIN_ENCRYPTION = 0x01
PRELOGIN_TERMINATOR = 0xFF

ENCRYPT_OFF = 0x00
ENCRYPT_ON = 0x01
ENCRYPT_NOT_SUP = 0x02
ENCRYPT_REQ = 0x03

PROC_NAMES = {10: "sp_executesql", 11: "sp_prepare", 12: "sp_execute", 13: "sp_prepexec",
              14: "sp_prepexecrpc", 15: "sp_unprepare"}  # the procedures called by number


class BadRequest(Exception):
    pass


def prelogin_options(payload):
    options = {}
    at = 0
    while at < len(payload) and payload[at] != PRELOGIN_TERMINATOR:
        token, offset, length = struct.unpack_from(">BHH", payload, at)
        options[token] = payload[offset:offset + length]
        at += 5
    return options


def prelogin_reply(encryption):
    entries = [
        (PRELOGIN_VERSION, bytes([16, 0, 0x10, 0x00, 0, 0])),
        (PRELOGIN_ENCRYPTION, bytes([encryption])),
        (0x02, b"\x00"),  # INSTOPT
        (0x03, b""),  # THREADID
        (0x04, b"\x00"),  # MARS
    ]
    offset = 5 * len(entries) + 1
    head, body = b"", b""
    for token, data in entries:
        head += struct.pack(">BHH", token, offset + len(body), len(data))
        body += data
    return head + bytes([PRELOGIN_TERMINATOR]) + body


def _unscramble(data):
    return bytes((((b ^ 0xA5) & 0x0F) << 4) | ((b ^ 0xA5) >> 4) for b in data)


def login7(payload):
    """The LOGIN7 fields a test looks at, texts decoded."""
    if len(payload) < 94:
        raise BadRequest("short LOGIN7")
    tds_version, packet_size = struct.unpack_from("<II", payload, 4)
    option_flags2 = payload[25]

    def field(position, scrambled=False):
        offset, length = struct.unpack_from("<HH", payload, position)
        data = payload[offset:offset + 2 * length]
        if scrambled:
            data = _unscramble(data)
        return data.decode("utf-16-le", errors="replace")

    return {
        "tds_version": tds_version,
        "packet_size": packet_size,
        "integrated_security": bool(option_flags2 & 0x80),
        "host": field(36),
        "user": field(40),
        "password": field(44, scrambled=True),
        "app": field(48),
        "server": field(52),
        "library": field(60),
        "language": field(64),
        "database": field(68),
    }


def _skip_all_headers(payload):
    if len(payload) < 4:
        raise BadRequest("short request")
    total = struct.unpack_from("<I", payload)[0]
    # A request without ALL_HEADERS starts directly with its data.
    if total < 4 or total > len(payload) or total > 1024:
        return 0
    return total


def sql_batch(payload):
    return payload[_skip_all_headers(payload):].decode("utf-16-le", errors="replace")


class _Reader:
    def __init__(self, data, at):
        self.data = data
        self.at = at

    def take(self, count):
        if self.at + count > len(self.data):
            raise BadRequest("request cut short")
        chunk = self.data[self.at:self.at + count]
        self.at += count
        return chunk

    def unpack(self, fmt):
        return struct.unpack(fmt, self.take(struct.calcsize(fmt)))

    def done(self):
        return self.at >= len(self.data)


def _text(data, kind):
    if kind in (0x63, 0xE7, 0xEF):
        return data.decode("utf-16-le", errors="replace")
    return data.decode("cp1250", errors="replace")


def _param_value(reader, kind):
    if kind in (0x26, 0x6D, 0x68):  # INTN, FLTN, BITN
        width = reader.unpack("<B")[0]
        size = reader.unpack("<B")[0]
        if size == 0:
            return None
        data = reader.take(size)
        if kind == 0x6D:
            return struct.unpack("<d" if size == 8 else "<f", data)[0]
        return int.from_bytes(data, "little", signed=kind == 0x26)
    if kind in (0x38, 0x7F, 0x34, 0x30):  # INT4, INT8, INT2, INT1
        size = {0x38: 4, 0x7F: 8, 0x34: 2, 0x30: 1}[kind]
        return int.from_bytes(reader.take(size), "little", signed=kind != 0x30)
    if kind in (0x63, 0x23):  # NTEXT, TEXT
        reader.unpack("<i")
        reader.take(5)
        size = reader.unpack("<i")[0]
        return None if size < 0 else _text(reader.take(size), kind)
    if kind in (0xE7, 0xA7, 0xEF, 0xAF):  # NVARCHAR, VARCHAR, NCHAR, CHAR
        max_length = reader.unpack("<H")[0]
        reader.take(5)
        if max_length == 0xFFFF:
            total = reader.unpack("<Q")[0]
            if total == 0xFFFFFFFFFFFFFFFF:
                return None
            parts = []
            while True:
                size = reader.unpack("<I")[0]
                if size == 0:
                    break
                parts.append(reader.take(size))
            return _text(b"".join(parts), kind)
        size = reader.unpack("<H")[0]
        return None if size == 0xFFFF else _text(reader.take(size), kind)
    raise BadRequest(f"parameter type 0x{kind:02X} is not read by this server")


def rpc(payload):
    """Procedure name and parameters (name, value) in order."""
    reader = _Reader(payload, _skip_all_headers(payload))
    name_length = reader.unpack("<H")[0]
    if name_length == 0xFFFF:
        proc_id = reader.unpack("<H")[0]
        name = PROC_NAMES.get(proc_id, f"proc#{proc_id}")
    else:
        name = reader.take(2 * name_length).decode("utf-16-le")
    reader.unpack("<H")  # option flags
    params = []
    while not reader.done():
        if reader.data[reader.at] in (0x80, 0xFF):  # batch separators
            break
        name_chars = reader.unpack("<B")[0]
        param_name = reader.take(2 * name_chars).decode("utf-16-le")
        reader.unpack("<B")  # status flags
        kind = reader.unpack("<B")[0]
        params.append((param_name, _param_value(reader, kind)))
    return name, params
