"""The reply tokens this server sends, and the column types it can send
result sets in: int, bigint, float, decimal(p,s), nvarchar(n),
nvarchar(max) and varchar(n) (Polish code page)."""

import decimal
import re
import struct

TOKEN_RETURNSTATUS = 0x79
TOKEN_COLMETADATA = 0x81
TOKEN_ERROR = 0xAA
TOKEN_INFO = 0xAB
TOKEN_LOGINACK = 0xAD
TOKEN_ROW = 0xD1
TOKEN_ENVCHANGE = 0xE3
TOKEN_DONE = 0xFD
TOKEN_DONEPROC = 0xFE
TOKEN_DONEINPROC = 0xFF

DONE_FINAL = 0x00
DONE_MORE = 0x01
DONE_ERROR = 0x02
DONE_COUNT = 0x10
DONE_ATTN = 0x20

TYPE_INTN = 0x26
TYPE_DECIMALN = 0x6A
TYPE_FLTN = 0x6D
TYPE_BIGVARCHAR = 0xA7
TYPE_NVARCHAR = 0xE7

# Polish_CI_AS: LCID 0x0415, ignore case, accent, kana and width; its
# single-byte texts are in code page 1250.
POLISH_COLLATION = bytes([0x15, 0x04, 0xD0, 0x00, 0x00])
MAX_LENGTH = 0xFFFF
PLP_NULL = 0xFFFFFFFFFFFFFFFF
SERVER_NAME = "FAKESQL"


def b_varchar(text):
    data = text.encode("utf-16-le")
    return bytes([len(data) // 2]) + data


def us_varchar(text):
    data = text.encode("utf-16-le")
    return struct.pack("<H", len(data) // 2) + data


def done(status=DONE_FINAL, rows=0, token=TOKEN_DONE, command=0xC1):
    if rows:
        status |= DONE_COUNT
    return struct.pack("<BHHQ", token, status, command, rows)


def return_status(value=0):
    return struct.pack("<Bi", TOKEN_RETURNSTATUS, value)


def error(number, message, state=1, severity=16, token=TOKEN_ERROR, line=1):
    body = (struct.pack("<iBB", number, state, severity) + us_varchar(message) +
            b_varchar(SERVER_NAME) + b_varchar("") + struct.pack("<i", line))
    return struct.pack("<BH", token, len(body)) + body


def env_change(kind, new, old=""):
    body = bytes([kind]) + b_varchar(new) + b_varchar(old)
    return struct.pack("<BH", TOKEN_ENVCHANGE, len(body)) + body


def login_ack(tds_version):
    body = (bytes([1]) + struct.pack(">I", tds_version) + b_varchar("Microsoft SQL Server") +
            bytes([16, 0, 0x10, 0x00]))
    return struct.pack("<BH", TOKEN_LOGINACK, len(body)) + body


class Column:
    """One result column: its name and type, and how a value goes on the wire."""

    def __init__(self, name, spec):
        self.name = name
        self.spec = spec.strip().lower()
        match = re.fullmatch(r"(\w+)(?:\((\w+)(?:,\s*(\d+))?\))?", self.spec)
        if not match:
            raise ValueError(f"unknown column type {spec!r}")
        self.base, size, scale = match.group(1), match.group(2), match.group(3)
        if self.base == "int":
            self.type_info = bytes([TYPE_INTN, 4])
        elif self.base == "bigint":
            self.type_info = bytes([TYPE_INTN, 8])
        elif self.base == "float":
            self.type_info = bytes([TYPE_FLTN, 8])
        elif self.base == "decimal":
            self.precision = int(size or 18)
            self.scale = int(scale or 0)
            self.width = next(w for limit, w in ((9, 4), (19, 8), (28, 12), (38, 16))
                              if self.precision <= limit)
            self.type_info = bytes([TYPE_DECIMALN, self.width + 1, self.precision, self.scale])
        elif self.base in ("nvarchar", "varchar"):
            self.plp = size == "max"
            if self.plp:
                length = MAX_LENGTH
            else:
                length = int(size or 255) * (2 if self.base == "nvarchar" else 1)
            kind = TYPE_NVARCHAR if self.base == "nvarchar" else TYPE_BIGVARCHAR
            self.type_info = bytes([kind]) + struct.pack("<H", length) + POLISH_COLLATION
        else:
            raise ValueError(f"unknown column type {spec!r}")

    def metadata(self):
        # user type, flags (nullable), type, name
        return struct.pack("<IH", 0, 0x0001) + self.type_info + b_varchar(self.name)

    def value(self, value):
        if self.base in ("int", "bigint"):
            width = 4 if self.base == "int" else 8
            if value is None:
                return b"\x00"
            return bytes([width]) + int(value).to_bytes(width, "little", signed=True)
        if self.base == "float":
            if value is None:
                return b"\x00"
            return bytes([8]) + struct.pack("<d", float(value))
        if self.base == "decimal":
            if value is None:
                return b"\x00"
            exact = decimal.Decimal(str(value)).scaleb(self.scale).to_integral_value(
                rounding=decimal.ROUND_HALF_EVEN)
            sign = 1 if exact >= 0 else 0
            return (bytes([self.width + 1, sign]) +
                    int(abs(exact)).to_bytes(self.width, "little"))
        encoding = "utf-16-le" if self.base == "nvarchar" else "cp1250"
        if self.plp:
            if value is None:
                return struct.pack("<Q", PLP_NULL)
            data = str(value).encode(encoding)
            chunks = b"".join(
                struct.pack("<I", len(data[at:at + 8000])) + data[at:at + 8000]
                for at in range(0, len(data), 8000))
            return struct.pack("<Q", len(data)) + chunks + struct.pack("<I", 0)
        if value is None:
            return struct.pack("<H", 0xFFFF)
        data = str(value).encode(encoding)
        return struct.pack("<H", len(data)) + data


def column_metadata(columns):
    return (struct.pack("<BH", TOKEN_COLMETADATA, len(columns)) +
            b"".join(column.metadata() for column in columns))


def row(columns, values):
    return bytes([TOKEN_ROW]) + b"".join(c.value(v) for c, v in zip(columns, values))
