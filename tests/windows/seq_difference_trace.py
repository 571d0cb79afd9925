#!/usr/bin/env python3
"""seq_difference_trace.py LABEL_A FILE_A LABEL_B FILE_B

Compares two SEQ files of the same animation written on two platforms, field
by field, and names for every field that differs the function that made its
bytes. Exit status: 0 when the files are identical or every difference lies in
a value that Movara computed (the stand-in's own maths from each platform's C
library: the SEQ bytes of such a value are the plug-in's copy of Movara's
answer); 1 when a byte that the plug-ins computed differs, or the files differ
in their structure; 2 for a wrong command line or an unreadable file.

Each line printed: the file's name, the byte range, the field, both values
(bit patterns of floats in hexadecimal beside the value), and the maker, e.g.
  walk_0.seq bytes 1021-1024: heading track key 2 (frame number 10) x:
  linux64 0x3e8bc3e5 (0.27297893), win64 0x3e8bc3e6 (0.27297896);
  made by Movara's qt_angles_to_quat (sine and cosine of its C library)
"""
import struct
import sys

PLUGIN = "plug-in"
MOVARA = "Movara"

# Who makes each kind of field. The plug-ins must write the same bytes on
# every platform; Movara's answers may differ where its C library does.
MAKERS = {
    "magic": (PLUGIN, "Orlune's seq_file_write (the completion mark)"),
    "frame count": (PLUGIN, "Orlune's seq_frame_count_get_f (time conversion)"),
    "joint count": (MOVARA, "Movara's skl_skeleton_joint_count_get_f"),
    "name": (MOVARA, "Movara's skeleton and joint names"),
    "value size": (PLUGIN, "Orlune's key_track_emit"),
    "key count": (PLUGIN, "Orlune's key_track_write (Movara's key tests)"),
    "track count": (PLUGIN, "Orlune's seq_file_write"),
    "frame number": (PLUGIN, "Orlune's seq_frame_number_get_f (time conversion)"),
    "orientation": (MOVARA, "Movara's fgf_frame_joint_orientation_get (the key as Movara holds it)"),
    "translation": (MOVARA, "Movara's fgf_frame_value_get_f"),
    "height": (PLUGIN, "Orlune's seq_translation_track_write (Movara's channel-2 value "
                       "less the root's reference height)"),
    "heading": (MOVARA, "Movara's qt_angles_to_quat (sine and cosine of its C library)"),
}
COMPONENTS = ("w", "x", "y", "z")
TRANSLATION_TRACKS = ("translation x", "height", "translation z")


class SEQ_FORMAT_ERROR(Exception):
    pass


def fields_get_f(data):
    """The file's fields in order: (start, end, description, maker kind, place), the place
    being the description without the key's frame number, for comparing structures."""
    fields = []
    position = 0

    def take(size, description, kind, place=None):
        nonlocal position
        if position + size > len(data):
            raise SEQ_FORMAT_ERROR(f"byte {position}: the file ends inside {description}")
        fields.append((position, position + size, description, kind, place or description))
        position += size
        return data[position - size:position]

    def integer(size, description, kind, place=None):
        fmt = {2: ">h", 4: ">i"}[size]
        return struct.unpack(fmt, take(size, description, kind, place))[0]

    def string(description):
        count = integer(2, f"{description} length", "name")
        if count < 1 or count > 1024:
            raise SEQ_FORMAT_ERROR(f"byte {position - 2}: {description} length {count}")
        take(count, description, "name")

    def track(label, kind):
        value_size = integer(4, f"{label} value size", "value size")
        key_count = integer(4, f"{label} key count", "key count")
        if value_size not in (4, 16) or key_count < 0:
            raise SEQ_FORMAT_ERROR(f"{label}: value size {value_size}, key count {key_count}")
        for key in range(key_count):
            frame_number = struct.unpack(">i", data[position:position + 4])[0] \
                if position + 4 <= len(data) else None
            where = f"{label} key {key} (frame number {frame_number})"
            place = f"{label} key {key}"
            integer(4, f"{where} frame number", "frame number", f"{place} frame number")
            if value_size == 4:
                take(4, f"{where} value", kind, f"{place} value")
            else:
                for component in COMPONENTS:
                    take(4, f"{where} {component}", kind, f"{place} {component}")

    take(4, "magic", "magic")
    take(2, "frame count", "frame count")
    joint_count = integer(4, "joint count", "joint count")
    string("skeleton name")
    string("root joint name")
    for joint in range(joint_count):
        string(f"joint {joint} name")
        track(f"orientation track of joint {joint}", "orientation")
    track_count = integer(4, "track count", "track count")
    if track_count != 4:
        raise SEQ_FORMAT_ERROR(f"track count {track_count}")
    for label in TRANSLATION_TRACKS:
        track(f"{label} track", "height" if label == "height" else "translation")
    track("heading track", "heading")
    if position != len(data):
        raise SEQ_FORMAT_ERROR(f"byte {position}: {len(data) - position} bytes after the heading track")
    return fields


def value_text_get_f(field_bytes, description):
    if description.endswith(("frame number", "count", "size")) or len(field_bytes) not in (4,):
        return field_bytes.hex()
    pattern = struct.unpack(">I", field_bytes)[0]
    value = struct.unpack(">f", field_bytes)[0]
    return f"0x{pattern:08x} ({value:.9g})"


def main(arguments):
    if len(arguments) != 4:
        print(__doc__.split("\n\n")[0], file=sys.stderr)
        return 2
    label_a, path_a, label_b, path_b = arguments
    try:
        with open(path_a, "rb") as file_a, open(path_b, "rb") as file_b:
            data_a, data_b = file_a.read(), file_b.read()
    except OSError as error:
        print(f"seq_difference_trace: {error}", file=sys.stderr)
        return 2
    name = path_b.rsplit("/", 1)[-1]
    if data_a == data_b:
        return 0
    try:
        fields_a = fields_get_f(data_a)
        fields_b = fields_get_f(data_b)
    except SEQ_FORMAT_ERROR as error:
        print(f"{name}: not a SEQ file as the other platform's: {error}")
        return 1
    if [(start, end, place) for start, end, _, _, place in fields_a] != \
            [(start, end, place) for start, end, _, _, place in fields_b]:
        print(f"{name}: the structure differs ({label_a} {len(fields_a)} fields in {len(data_a)} "
              f"bytes, {label_b} {len(fields_b)} fields in {len(data_b)} bytes)")
        return 1
    plugin_differences = 0
    for start, end, description, kind, _ in fields_a:
        if data_a[start:end] == data_b[start:end]:
            continue
        owner, maker = MAKERS[kind]
        if owner == PLUGIN:
            plugin_differences += 1
        print(f"{name} bytes {start}-{end - 1}: {description}: "
              f"{label_a} {value_text_get_f(data_a[start:end], description)}, "
              f"{label_b} {value_text_get_f(data_b[start:end], description)}; made by {maker}"
              + ("  <- computed by the plug-ins: must be identical" if owner == PLUGIN else ""))
    return 1 if plugin_differences else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
