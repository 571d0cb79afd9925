#!/usr/bin/env python3
"""Makes the seeds of gltf_read_fuzz in fuzzing/seeds/gltf_read/: the test
fixtures written by `movara convert` as GLB and as glTF, and variants of one
of them that take the reader's other roads (STEP and CUBICSPLINE samplers,
a node matrix with a rest rotation, several animations, a channel on a node
outside the skin, no skin).

    fuzzing/gltf_read_seeds_make.py build/default/movara
"""
import base64
import json
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
FIXTURES = os.path.join(SOURCE, "tests", "cli", "fixtures")
SEEDS = os.path.join(HERE, "seeds", "gltf_read")


def glb_split(data):
    length = struct.unpack("<I", data[12:16])[0]
    document = json.loads(data[20:20 + length])
    rest = data[20 + length:]
    binary = rest[8:8 + struct.unpack("<I", rest[0:4])[0]]
    return document, bytearray(binary)


def glb_join(document, binary):
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    binary = bytes(binary) + b"\0" * (-len(binary) % 4)
    document["buffers"][0]["byteLength"] = len(binary)
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    total = 12 + 8 + len(text) + 8 + len(binary)
    return (b"glTF" + struct.pack("<II", 2, total) + struct.pack("<I", len(text)) + b"JSON" + text +
            struct.pack("<I", len(binary)) + b"BIN\0" + binary)


def accessor_add(document, binary, values, kind):
    offset = len(binary)
    binary.extend(struct.pack("<%df" % len(values), *values))
    document["bufferViews"].append({"buffer": 0, "byteOffset": offset, "byteLength": 4 * len(values)})
    size = {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[kind]
    document["accessors"].append({"bufferView": len(document["bufferViews"]) - 1, "componentType": 5126,
                                  "count": len(values) // size, "type": kind})
    return len(document["accessors"]) - 1


def main():
    movara = sys.argv[1]
    os.makedirs(SEEDS, exist_ok=True)
    with tempfile.TemporaryDirectory() as scratch:
        for name, extension in (("stock_walk.bvh", "glb"), ("crane_xyz.bvh", "gltf"), ("two_figures.json", "glb")):
            out = os.path.join(scratch, os.path.splitext(name)[0] + "." + extension)
            subprocess.run([movara, "convert", os.path.join(FIXTURES, name), out], check=True, capture_output=True)
        for produced in sorted(os.listdir(scratch)):
            with open(os.path.join(scratch, produced), "rb") as stream:
                data = stream.read()
            with open(os.path.join(SEEDS, produced.replace("two_figures_1", "two_figures")), "wb") as stream:
                stream.write(data)
        with open(os.path.join(scratch, "stock_walk.glb"), "rb") as stream:
            walk = stream.read()

    def variant(name, change):
        document, binary = glb_split(walk)
        change(document, binary)
        with open(os.path.join(SEEDS, name), "wb") as stream:
            stream.write(glb_join(document, binary))

    def step(document, binary):
        for sampler in document["animations"][0]["samplers"]:
            sampler["interpolation"] = "STEP"

    def cubic(document, binary):
        animation = document["animations"][0]
        for sampler in animation["samplers"]:
            accessor = document["accessors"][sampler["output"]]
            size = 4 if accessor["type"] == "VEC4" else 3
            view = document["bufferViews"][accessor["bufferView"]]
            values = struct.unpack_from("<%df" % (accessor["count"] * size), binary, view["byteOffset"])
            tripled = []
            for key in range(accessor["count"]):
                element = list(values[key * size:(key + 1) * size])
                tripled += [0.1] * size + element + [-0.1] * size
            sampler["output"] = accessor_add(document, binary, tripled, accessor["type"])
            sampler["interpolation"] = "CUBICSPLINE"

    def matrix(document, binary):
        # The root's rest as a matrix with a quarter turn about y, and a
        # parent above the skeleton that scales it by 2.
        node = document["nodes"][0]
        translation = node.pop("translation", [0, 0, 0])
        node["matrix"] = [0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0] + translation + [1]
        document["nodes"].append({"name": "holder", "scale": [2, 2, 2], "children": [0]})
        document["scenes"][0]["nodes"] = [len(document["nodes"]) - 1]
        # A joint without its rotation channel keeps a rest rotation.
        document["nodes"][1]["rotation"] = [0, 0.7071068, 0, 0.7071068]
        animation = document["animations"][0]
        animation["channels"] = [channel for channel in animation["channels"]
                                 if not (channel["target"]["node"] == 1 and channel["target"]["path"] == "rotation")]

    def several(document, binary):
        second = json.loads(json.dumps(document["animations"][0]))
        second["name"] = "second"
        document["animations"].append(second)
        document["animations"][0]["channels"].append(
            {"sampler": 0, "target": {"node": len(document["nodes"]), "path": "rotation"}})
        document["nodes"].append({"name": "prop"})
        document["scenes"][0]["nodes"].append(len(document["nodes"]) - 1)

    def skinless(document, binary):
        del document["skins"]

    variant("stock_walk_step.glb", step)
    variant("stock_walk_cubic.glb", cubic)
    variant("stock_walk_matrix.glb", matrix)
    variant("stock_walk_several.glb", several)
    variant("stock_walk_skinless.glb", skinless)


main()
