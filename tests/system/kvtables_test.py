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
    return subprocess.run([KVTABLES, *args], capture_output=True, text=True, timeout=60)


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
            r = run("append", kv2, *values)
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
        r = run("append", path, "name=cyd", "CITY=" + "x" * 25)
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
        self.assertEqual(run("append", path, "KV_F1=SECOND", "KV_F2=LONGER").returncode, 0)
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


if __name__ == "__main__":
    KVTABLES = sys.argv.pop(1)
    unittest.main()
