#!/usr/bin/env python3
"""The cross-platform check's tracer: which differences between two SEQ files
it lets pass (values Movara computed) and which it fails (bytes the plug-ins
computed, a different structure), and that it names the maker."""
import os
import struct
import subprocess
import sys
import tempfile
import unittest

TRACE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seq_difference_trace.py")


def string_f(text):
    data = text.encode() + b"\0"
    return struct.pack(">h", len(data)) + data


def seq_file_f(frame_number=11, height=2.25, heading_w=0.9238795, extra_key=False):
    """One joint with a key, keys on every root track."""
    quaternion_track = struct.pack(">ii", 16, 1) + struct.pack(">iffff", 1, 1.0, 0.0, 0.0, 0.0)
    translation_keys = [(1, 0.5)] + ([(2, 0.75)] if extra_key else [])
    data = struct.pack(">IHi", 0x7F7F7F7A, 20, 1) + string_f("male") + string_f("hip")
    data += string_f("hip") + quaternion_track + struct.pack(">i", 4)
    for value in (None, height, None):
        keys = translation_keys if value is None else [(frame_number, value)]
        data += struct.pack(">ii", 4, len(keys))
        data += b"".join(struct.pack(">if", frame, key_value) for frame, key_value in keys)
    data += struct.pack(">ii", 16, 1) + struct.pack(">iffff", frame_number, heading_w, 0.0, 0.3826834, 0.0)
    return data


class SEQ_DIFFERENCE_TRACE_TEST(unittest.TestCase):
    def test_differences_are_passed_or_failed_by_their_maker(self):
        reference = seq_file_f()
        cases = [
            # label, other file, exit status, text the output must hold
            ("identical", seq_file_f(), 0, ""),
            ("heading from Movara's trigonometry", seq_file_f(heading_w=0.92387956), 0,
             "heading track key 0 (frame number 11) w: linux64 0x3f6c835e"),
            ("frame number from the plug-in's time conversion", seq_file_f(frame_number=12), 1,
             "frame number: linux64 0000000b, linux32 0000000c; made by Orlune's seq_frame_number_get_f"),
            ("height computed by the plug-in", seq_file_f(height=2.2500002), 1,
             "height track key 0 (frame number 11) value"),
            ("another structure", seq_file_f(extra_key=True), 1, "the structure differs"),
        ]
        with tempfile.TemporaryDirectory() as folder:
            reference_path = os.path.join(folder, "reference.seq")
            with open(reference_path, "wb") as file:
                file.write(reference)
            for label, other, status, text in cases:
                with self.subTest(label):
                    other_path = os.path.join(folder, "other.seq")
                    with open(other_path, "wb") as file:
                        file.write(other)
                    result = subprocess.run(
                        [sys.executable, TRACE, "linux64", reference_path, "linux32", other_path],
                        capture_output=True, text=True, check=False)
                    self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                    self.assertIn(text, result.stdout)
                    if status == 0 and text:
                        self.assertIn("made by Movara's qt_angles_to_quat", result.stdout)
                    if label == "identical":
                        self.assertEqual(result.stdout, "")

    def test_a_file_that_is_not_seq_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            paths = [os.path.join(folder, name) for name in ("a.seq", "b.seq")]
            for path, data in zip(paths, (seq_file_f(), seq_file_f()[:-3])):
                with open(path, "wb") as file:
                    file.write(data)
            result = subprocess.run([sys.executable, TRACE, "linux64", paths[0], "win64", paths[1]],
                                    capture_output=True, text=True, check=False)
            self.assertEqual(result.returncode, 1)
            self.assertIn("the file ends inside heading track key 0", result.stdout)


if __name__ == "__main__":
    unittest.main()
