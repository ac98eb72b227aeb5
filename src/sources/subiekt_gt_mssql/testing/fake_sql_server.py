#!/usr/bin/env python3
"""A SQL Server stand-in for tests: speaks enough TDS 7.4 for an ODBC client
(PRELOGIN with TLS, LOGIN7, SQL batches, sp_executesql calls, ATTENTION;
not the prepared statements of SQLPrepare) and answers
queries from an SQLite database that the test describes, so the client's
own SQL decides what comes back. Everything it receives is recorded, one
JSON object per line, for the test to read.

    fake_sql_server.py --script answers.json --record received.jsonl \
        [--certificate server.pem --key server.key]

It listens on a free loopback port and prints "listening on <port>".

The script (JSON) may hold:
  "tls": false               answer PRELOGIN without encryption support
  "silent": true             accept connections and never answer
  "logins": {"user": "pw"}   the only logins accepted (default: any)
  "database": "SQL"          SQLite statements that create and fill tables
  "column_types": {...}      result column name -> type (int, bigint, float,
                             decimal(p,s), nvarchar(n), nvarchar(max),
                             varchar(n)); unnamed columns get a type from
                             their values
  "faults": [...]            each {"match": text in the SQL, and one of
                             "hang": true (never answer; "attention": false
                             also ignores the client's cancel),
                             "cut_after_rows": n (send n rows, then drop the
                             connection), "stall_after_rows": n (send n rows,
                             then nothing more), "error": {"number",
                             "message"}}
"""

import argparse
import json
import os
import re
import socket
import sqlite3
import sys
import threading

# Nothing is written into the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import tds_requests as requests  # noqa: E402
import tds_tokens as tokens  # noqa: E402
from tds_wire import (PACKET_ATTENTION, PACKET_LOGIN7, PACKET_PRELOGIN, PACKET_REPLY,  # noqa: E402
                      PACKET_RPC, PACKET_SQL_BATCH, ConnectionClosed, Wire)

LOGIN_FAILED = 18456


class Recorder:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8")

    def write(self, event, **fields):
        with self.lock:
            self.file.write(json.dumps({"event": event, **fields}, ensure_ascii=False) + "\n")
            self.file.flush()


class Database:
    """The SQLite database behind every session; one statement at a time."""

    def __init__(self, script):
        self.lock = threading.Lock()
        self.conn = sqlite3.connect(":memory:", check_same_thread=False)
        self.conn.executescript(script.get("database", ""))
        self.column_types = script.get("column_types", {})

    def run(self, sql, params):
        with self.lock:
            cursor = self.conn.execute(sql, {f"P{i}": v for i, v in enumerate(params, start=1)})
            if cursor.description is None:
                return None, [], cursor.rowcount
            names = [d[0] for d in cursor.description]
            rows = cursor.fetchall()
        columns = [tokens.Column(name, self._type_of(name, [r[i] for r in rows]))
                   for i, name in enumerate(names)]
        return columns, rows, len(rows)

    def _type_of(self, name, values):
        if name in self.column_types:
            return self.column_types[name]
        present = [v for v in values if v is not None]
        if present and all(isinstance(v, int) for v in present):
            return "bigint" if any(abs(v) >= 2**31 for v in present) else "int"
        if present and all(isinstance(v, (int, float)) for v in present):
            return "float"
        longest = max((len(str(v)) for v in present), default=0)
        return "nvarchar(max)" if longest > 4000 else "nvarchar(4000)"


def server_error(exc):
    """SQLite's complaint in SQL Server's words, where there is a match."""
    text = str(exc)
    found = re.match(r"no such column: (?:\w+\.)?(\w+)", text)
    if found:
        return 207, f"Invalid column name '{found.group(1)}'."
    found = re.match(r"no such table: (\w+)", text)
    if found:
        return 208, f"Invalid object name '{found.group(1)}'."
    return 102, text


class Session:
    def __init__(self, wire, options, script, database, recorder):
        self.wire = wire
        self.options = options
        self.script = script
        self.database = database
        self.record = recorder.write

    def serve(self):
        self.record("connect")
        if self.script.get("silent"):
            while True:
                self.wire.read_packet()
        kind, payload = self.wire.read_message()
        if kind != PACKET_PRELOGIN:
            return
        asked = requests.prelogin_options(payload).get(requests.PRELOGIN_ENCRYPTION, b"\x02")
        self.record("prelogin", encryption=asked[0] if asked else None)
        offer_tls = self.script.get("tls", True) and self.options.certificate
        if offer_tls and asked and asked[0] != requests.ENCRYPT_NOT_SUP:
            self.wire.send_message(PACKET_REPLY, requests.prelogin_reply(requests.ENCRYPT_ON))
            self.wire.start_tls(self.options.certificate, self.options.key)
            self.record("tls")
        else:
            self.wire.send_message(PACKET_REPLY,
                                   requests.prelogin_reply(requests.ENCRYPT_NOT_SUP))
        kind, payload = self.wire.read_message()
        if kind != PACKET_LOGIN7:
            return
        login = requests.login7(payload)
        self.record("login", **login)
        logins = self.script.get("logins")
        if logins is not None and logins.get(login["user"]) != login["password"]:
            self.reply(tokens.error(LOGIN_FAILED, f"Login failed for user '{login['user']}'.",
                                    severity=14) + tokens.done(tokens.DONE_ERROR))
            return
        database = login["database"] or "master"
        self.reply(tokens.env_change(1, database, "master") +
                   tokens.env_change(4, str(login["packet_size"] or 4096), "4096") +
                   tokens.login_ack(login["tds_version"]) + tokens.done())
        while True:
            kind, payload = self.wire.read_message()
            if kind == PACKET_ATTENTION:
                self.record("attention")
                self.reply(tokens.done(tokens.DONE_ATTN))
            elif kind == PACKET_SQL_BATCH:
                sql = requests.sql_batch(payload)
                self.record("batch", sql=sql)
                self.answer(sql, [], rpc=False)
            elif kind == PACKET_RPC:
                self.rpc(payload)
            else:
                self.record("unexpected", packet=kind)
                return

    def reply(self, payload):
        self.wire.send_message(PACKET_REPLY, payload)

    def rpc(self, payload):
        try:
            name, params = requests.rpc(payload)
        except requests.BadRequest as exc:
            self.record("bad_rpc", reason=str(exc))
            self.reply(tokens.error(8009, str(exc)) + tokens.done(tokens.DONE_ERROR))
            return
        values = [value for _, value in params]
        if name == "sp_executesql":
            self.record("rpc", proc=name, sql=values[0], declaration=values[1] if len(values) > 1
                        else "", params=values[2:])
            self.answer(values[0], values[2:], rpc=True)
        else:
            self.record("rpc", proc=name, sql="", declaration="", params=values)
            self.reply(tokens.error(2812, f"Could not find stored procedure '{name}'.") +
                       tokens.done(tokens.DONE_ERROR, token=tokens.TOKEN_DONEPROC))

    def fault_for(self, sql):
        for fault in self.script.get("faults", []):
            if fault.get("match", "") in sql:
                return fault
        return None

    def answer(self, sql, params, rpc):
        """Runs `sql` and replies; an RPC's reply ends with its return status
        and DONEPROC."""
        def end(status=0, rows=0):
            if not rpc:
                return tokens.done(status, rows)
            return (tokens.done(status, rows, token=tokens.TOKEN_DONEINPROC) +
                    tokens.return_status() + tokens.done(token=tokens.TOKEN_DONEPROC))

        fault = self.fault_for(sql)
        if fault and fault.get("hang"):
            self.hang(fault)
            return
        if fault and "error" in fault:
            error = fault["error"]
            self.reply(tokens.error(error["number"], error["message"]) + end(tokens.DONE_ERROR))
            return
        if not sql.strip() or sql.lstrip().upper().startswith("SET "):
            self.reply(end())
            return
        try:
            columns, rows, count = self.database.run(sql, params)
        except sqlite3.Error as exc:
            number, message = server_error(exc)
            self.reply(tokens.error(number, message) + end(tokens.DONE_ERROR))
            return
        if columns is None:
            self.reply(end(rows=count))
            return
        body = tokens.column_metadata(columns)
        if fault and "cut_after_rows" in fault:
            body += b"".join(tokens.row(columns, r) for r in rows[:fault["cut_after_rows"]])
            self.wire.send_partial(PACKET_REPLY, body)
            raise ConnectionClosed()
        if fault and "stall_after_rows" in fault:
            body += b"".join(tokens.row(columns, r) for r in rows[:fault["stall_after_rows"]])
            self.wire.send_partial(PACKET_REPLY, body)
            self.hang(fault)
            return
        body += b"".join(tokens.row(columns, r) for r in rows)
        self.reply(body + end(rows=count))

    def hang(self, fault):
        """Answers nothing; a cancel from the client is answered unless the
        fault says to ignore that too."""
        while True:
            kind, _ = self.wire.read_message()
            if kind == PACKET_ATTENTION:
                self.record("attention")
                if fault.get("attention", True):
                    self.reply(tokens.done(tokens.DONE_ATTN))
                    return


def handle(sock, options, script, database, recorder):
    wire = Wire(sock)
    try:
        Session(wire, options, script, database, recorder).serve()
    except (ConnectionClosed, ConnectionError, OSError):
        pass
    finally:
        recorder.write("closed")
        wire.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--certificate")
    parser.add_argument("--key")
    options = parser.parse_args()
    with open(options.script, encoding="utf-8") as f:
        script = json.load(f)
    database = Database(script)
    recorder = Recorder(options.record)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"listening on {listener.getsockname()[1]}", flush=True)
    while True:
        sock, _ = listener.accept()
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=handle, args=(sock, options, script, database, recorder),
                         daemon=True).start()


if __name__ == "__main__":
    main()
