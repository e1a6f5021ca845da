#!/usr/bin/env python3
"""kvtables against other dBASE implementations: Debian's python3-dbf and shapelib's tools.

Run as: kvtables_test.py KVTABLES_BINARY
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import dbf

KVTABLES = None


def run(*args):
    return subprocess.run([KVTABLES, *args], capture_output=True, text=True, timeout=60,
                          errors="replace")


def dump_json(path):
    r = run("dump", "--json", path)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.splitlines()]


class TempDir(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="kvtables_")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)


class InitTest(TempDir):
    def test_init_makes_both_tables_with_the_shared_fields(self):
        shared = self.path("shared")
        r = run("init", shared)
        self.assertEqual(r.returncode, 0, r.stderr)
        expect = {
            "KV1.DBF": [("KV_F1", 30), ("KV_F2", 30), ("KV_F3", 60)],
            "KV2.DBF": [("OP_CODE", 1), ("KV_R1", 30), ("KV_R2", 30), ("KV_R3", 254),
                        ("KV_R4", 30), ("KV_R5", 5)],
        }
        for name, fields in expect.items():
            path = os.path.join(shared, name)
            with dbf.Table(path) as t:
                self.assertEqual(len(t), 0)
                got = [(f.upper(), t.field_info(f).length) for f in t.field_names]
                self.assertEqual(got, fields, name)
                for f in t.field_names:
                    self.assertEqual(t.field_info(f).field_type, dbf.FieldType.CHAR)
            self.assertEqual(run("check", path).returncode, 0)

    def test_init_refuses_to_replace_either_table(self):
        shared = self.path("shared")
        os.makedirs(shared)
        with open(os.path.join(shared, "KV2.DBF"), "wb") as f:
            f.write(b"keep me")
        r = run("init", shared)
        self.assertEqual(r.returncode, 1)
        self.assertIn("exists", r.stderr)
        self.assertFalse(os.path.exists(os.path.join(shared, "KV1.DBF")))
        with open(os.path.join(shared, "KV2.DBF"), "rb") as f:
            self.assertEqual(f.read(), b"keep me")


class OursReadByThemTest(TempDir):
    def test_records_we_append_read_back_in_python_dbf_and_dbfdump(self):
        shared = self.path("s")
        self.assertEqual(run("init", shared).returncode, 0)
        kv2 = os.path.join(shared, "KV2.DBF")
        long_data = "d" * 300  # cut to the field's 254
        for values in (["OP_CODE=1", "KV_R1=ALPHA", "KV_R2=Slave", "KV_R3=000",
                        "KV_R4=BETA", "KV_R5=FALSE"],
                       ["OP_CODE=3", "KV_R1=ALPHA", "KV_R2=BETA", "KV_R3=" + long_data,
                        "KV_R4=         1", "KV_R5=FALSE"]):
            r = run("append", "--cut", kv2, *values)
            self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(run("check", kv2).returncode, 0)

        with dbf.Table(kv2) as t:
            self.assertEqual(len(t), 2)
            first, second = t[0], t[1]
            self.assertEqual(first.op_code, "1")
            self.assertEqual(first.kv_r1.rstrip(), "ALPHA")
            self.assertEqual(first.kv_r4.rstrip(), "BETA")
            self.assertEqual(second.kv_r3, "d" * 254)
            self.assertEqual(second.kv_r4.rstrip(), "         1")
            self.assertFalse(dbf.is_deleted(first))

        out = subprocess.run(["dbfdump", kv2], capture_output=True, text=True, check=True).stdout
        lines = out.splitlines()
        self.assertEqual(len(lines), 3)  # the field names, then one line per record
        self.assertTrue(lines[1].startswith("1       ALPHA"))
        self.assertIn("d" * 254, lines[2])


class TheirsReadByUsTest(TempDir):
    def test_a_python_dbf_table_opens_reads_and_appends_in_ours(self):
        path = self.path("people.dbf")
        t = dbf.Table(path, "NAME C(12); CITY C(20)", dbf_type="db3")
        with t:
            t.append(("ann", "paris"))
            t.append(("bob", "rome"))
            dbf.delete(t[1])
        rows = dump_json(path)
        self.assertEqual(rows, [
            {"record": 1, "deleted": False, "fields": {"NAME": "ann", "CITY": "paris"}},
            {"record": 2, "deleted": True, "fields": {"NAME": "bob", "CITY": "rome"}},
        ])
        r = run("append", "--cut", path, "name=cyd", "CITY=" + "x" * 25)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "3")
        self.assertEqual(run("check", path).returncode, 0)
        with dbf.Table(path) as t:
            self.assertEqual(len(t), 3)
            self.assertEqual(t[2].name.rstrip(), "cyd")
            self.assertEqual(t[2].city, "x" * 20)
            self.assertTrue(dbf.is_deleted(t[1]))

    def test_a_shapelib_table_opens_reads_and_appends_in_ours(self):
        path = self.path("shp.dbf")
        subprocess.run(["dbfcreate", path, "-s", "KV_F1", "10", "-s", "KV_F2", "4"], check=True)
        subprocess.run(["dbfadd", path, "SERVER", "T1"], check=True)
        self.assertEqual(run("check", path).returncode, 0)
        self.assertEqual(dump_json(path)[0]["fields"], {"KV_F1": "SERVER", "KV_F2": "T1"})
        self.assertEqual(run("append", "--cut", path, "KV_F1=SECOND", "KV_F2=LONGER").returncode, 0)
        out = subprocess.run(["dbfdump", path], capture_output=True, text=True, check=True).stdout
        self.assertEqual([line.split() for line in out.splitlines()[1:]],
                         [["SERVER", "T1"], ["SECOND", "LONG"]])


class CheckTest(TempDir):
    def good_table(self):
        path = self.path("t.dbf")
        if os.path.exists(path):
            os.remove(path)
        t = dbf.Table(path, "A C(4)", dbf_type="db3")
        with t:
            t.append(("one",))
            t.append(("two",))
        with open(path, "rb") as f:
            return path, bytearray(f.read())

    def test_each_fault_is_refused_with_its_reason(self):
        path, good = self.good_table()
        header_len = good[8] | (good[9] << 8)
        cases = [
            ("not a table", lambda b: bytearray(b"hello, this is plain text, not a table\n"),
             "not a dBASE table"),
            ("cut in the header", lambda b: b[:40], "cut short inside the header"),
            ("count past the end", lambda b: b[:4] + bytearray([9, 0, 0, 0]) + b[8:],
             "counts 9 records, the file holds 2"),
            ("no end mark", lambda b: b[:-1], "no end-of-file mark"),
            ("bytes after the end mark", lambda b: b + bytearray(b"junk"),
             "4 bytes after the end-of-file mark"),
            ("bad deletion flag", lambda b: b[:header_len] + bytearray(b"?") + b[header_len + 1:],
             "record 1 has no deletion flag"),
            ("record length wrong", lambda b: b[:10] + bytearray([9, 0]) + b[12:],
             "record length 9"),
        ]
        for name, change, reason in cases:
            with self.subTest(name):
                with open(path, "wb") as f:
                    f.write(change(bytearray(good)))
                r = run("check", path)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(reason, r.stdout)
                # Dumping a faulty table fails cleanly or reads what is there; never a crash.
                self.assertIn(run("dump", path).returncode, (0, 1))

    def test_an_append_cut_before_its_count_is_still_sound(self):
        path, good = self.good_table()
        with open(path, "wb") as f:  # a third record written, the count not yet moved
            f.write(good[:-1] + bytearray(b" thr ") + bytearray([0x1A]))
        r = run("check", path)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertIn("2 records", r.stdout)
        self.assertIn("uncounted", r.stdout)
        self.assertEqual(run("append", path, "A=new").returncode, 0)
        self.assertEqual([row["fields"]["A"] for row in dump_json(path)], ["one", "two", "new"])
        self.assertEqual(run("check", path).returncode, 0)

    def test_a_missing_file_is_an_error(self):
        self.assertEqual(run("check", self.path("none.dbf")).returncode, 1)
        r = run("dump", self.path("none.dbf"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("DOS Error 2", r.stderr)


class AppendRefusalTest(TempDir):
    def test_a_bad_append_is_refused_with_its_reason_and_writes_nothing(self):
        shared = self.path("s")
        self.assertEqual(run("init", shared).returncode, 0)
        kv2 = os.path.join(shared, "KV2.DBF")
        cases = [
            # Cut to one character, "12" would be stored as "1", a connect request.
            ("longer than its field", ["OP_CODE=12"], "OP_CODE has 2 characters; the field holds 1"),
            ("longer by one", ["KV_R5=FALSE!"], "KV_R5 has 6 characters; the field holds 5"),
            ("no values", [], "no values given"),
            ("a name without =", ["OP_CODE"], "OP_CODE has no '='"),
            ("a name without = after a good one", ["KV_R1=A", "KV_R2"], "KV_R2 has no '='"),
            ("no such field", ["KV_R9=x"], "KV_R9 names no field"),
        ]
        for name, values, reason in cases:
            with self.subTest(name):
                r = run("append", kv2, *values)
                self.assertEqual(r.returncode, 1, r.stdout)
                self.assertIn(reason, r.stderr)
                self.assertEqual(r.stdout, "")
        self.assertEqual(dump_json(kv2), [])
        # A value as wide as its field is taken whole; --cut takes a longer one, cut.
        self.assertEqual(run("append", kv2, "OP_CODE=2", "KV_R5=FALSE").returncode, 0)
        self.assertEqual(run("append", "--cut", kv2, "OP_CODE=34").returncode, 0)
        self.assertEqual([row["fields"]["OP_CODE"] for row in dump_json(kv2)], ["2", "3"])


class SpecialFileCheckTest(TempDir):
    def test_only_a_regular_file_is_checked(self):
        os.mkdir(self.path("dir"))
        os.mkfifo(self.path("fifo"))
        os.symlink("/dev/zero", self.path("zero"))
        os.symlink(self.path("fifo"), self.path("to_fifo"))
        cases = [("dir", "a directory"), ("fifo", "a FIFO"), ("zero", "a device"),
                 ("to_fifo", "a FIFO")]
        for name, kind in cases:
            with self.subTest(name):
                # The time limit only keeps a hang from stalling the suite.
                r = run("check", self.path(name))
                self.assertEqual(r.returncode, 1, r.stderr)
                self.assertIn(kind + ", not a regular file", r.stdout)

    def test_a_file_longer_than_its_header_says_is_refused_unread(self):
        shared = self.path("s")
        self.assertEqual(run("init", shared).returncode, 0)
        kv1 = os.path.join(shared, "KV1.DBF")
        with open(kv1, "ab") as f:
            f.write(b"\0" * 100000)
        r = run("check", kv1)
        self.assertEqual(r.returncode, 1)
        self.assertIn("more than the", r.stdout)
        self.assertIn("its header's 0 records can take", r.stdout)

    def test_a_link_to_a_table_is_checked_as_the_table(self):
        shared = self.path("s")
        self.assertEqual(run("init", shared).returncode, 0)
        os.symlink(os.path.join(shared, "KV2.DBF"), self.path("link.dbf"))
        r = run("check", self.path("link.dbf"))
        self.assertEqual(r.returncode, 0, r.stdout)

    def test_an_unreadable_file_says_why(self):
        r = run("check", self.path("none.dbf"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("DOS Error 2: No such file or directory", r.stderr)
        r = run("dump", os.path.join(self.path("none"), "t.dbf"))
        self.assertEqual(r.returncode, 1)
        self.assertIn("DOS Error 3: No such file or directory", r.stderr)


class DumpLineTest(TempDir):
    def test_one_line_stands_for_one_record_whatever_the_fields_hold(self):
        path = self.path("t.dbf")
        t = dbf.Table(path, "A C(20); B C(4)", dbf_type="db3", codepage="utf8")
        texts = ["x\nvalue", "y\r\nz", "bare\rcr", "tab\there", "esc\x1b[2J", "nel\u0085x",
                 "csi\u009b2J", "plain"]
        with t:
            for text in texts:
                t.append((text, "b"))
        # Bytes as printed: text mode would take a CR for a line end of its own.
        out = subprocess.run([KVTABLES, "dump", path], capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.split(b"\n")
        self.assertEqual(lines[-1], b"")
        self.assertEqual(len(lines) - 2, len(texts), out.stdout)  # the field names, then records
        self.assertNotIn(b"\r", out.stdout)
        self.assertNotIn(b"\x1b", out.stdout)
        self.assertNotIn(b"\xc2", out.stdout)
        for line, shown in zip(lines[1:], [b"x\\nvalue", b"y\\r\\nz", b"bare\\rcr", b"tab\\there",
                                           b"esc\\x1b[2J", b"nel\\x85x", b"csi\\x9b2J",
                                           b"plain"]):
            self.assertIn(b"|" + shown, line)
        out = subprocess.run([KVTABLES, "dump", "--json", path], capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertNotIn(b"\r", out.stdout)
        self.assertNotIn(b"\xc2", out.stdout)
        self.assertIn(b'"nel\\u0085x"', out.stdout)
        json_lines = out.stdout.split(b"\n")[:-1]
        self.assertEqual(len(json_lines), len(texts))
        self.assertEqual([json.loads(l)["fields"]["A"] for l in json_lines], texts)


class VersionTest(unittest.TestCase):
    def test_version_names_the_program(self):
        r = run("--version")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertRegex(r.stdout, r"^kvtables \d+\.\d+")


if __name__ == "__main__":
    KVTABLES = sys.argv.pop(1)
    unittest.main()
