# Runs inside Blender (blender -b --factory-startup --python gltf_blender_job.py -- JOB.json RESULT.json):
# every task of the job in one Blender start, since Blender starts slowly.
#
# Tasks:
#   {"kind": "import", "file": F, "frame_rate": R, "frames": [f, ...], "names": [...]}
#       imports glTF file F and answers the world position, in glTF's
#       axes (+Y up) and metres, of the head of every bone named in `names`
#       at each frame f of the file's rate, as
#       {"armatures": N, "bones": [...], "positions": {f: {name: [x, y, z]}}}.
#   {"kind": "export", "bvh": B, "out": F}
#       imports BVH file B (scene rate and length from the file), skins a
#       small box to the armature (the exporter writes a skin only for a
#       skinned mesh) and exports it as GLB to F.
import json
import os
import sys

# The glTF add-on needs numpy, which Debian installs for the system's Python
# (python3-numpy) where Blender's may not look.
for folder in ("/usr/lib/python3/dist-packages",):
    if os.path.isdir(folder) and folder not in sys.path:
        sys.path.append(folder)

import bpy  # noqa: E402


def scene_clear():
    for collection in (bpy.data.objects, bpy.data.meshes, bpy.data.armatures, bpy.data.actions):
        for item in list(collection):
            collection.remove(item)


def rate_set(scene, rate):
    if abs(rate - round(rate)) < 1e-9:
        scene.render.fps = int(round(rate))
        scene.render.fps_base = 1.0
    else:
        scene.render.fps = int(round(rate * 1000))
        scene.render.fps_base = 1000.0


def import_task(task):
    scene = bpy.context.scene
    rate_set(scene, task["frame_rate"])
    bpy.ops.import_scene.gltf(filepath=task["file"])
    armatures = [item for item in scene.objects if item.type == "ARMATURE"]
    answer = {"armatures": len(armatures), "bones": [], "positions": {}}
    if len(armatures) != 1:
        return answer
    armature = armatures[0]
    answer["bones"] = [bone.name for bone in armature.data.bones]
    # The importer puts a key at time t on scene frame t * rate (its first
    # frame where the animation starts).
    action = armature.animation_data.action if armature.animation_data else None
    first = int(round(action.frame_range[0])) if action else 0
    answer["first_frame"] = first
    for frame in task["frames"]:
        scene.frame_set(first + frame)
        positions = {}
        for name in task["names"]:
            bone = armature.pose.bones.get(name)
            if bone is None:
                continue
            head = armature.matrix_world @ bone.head
            positions[name] = [head.x, head.z, -head.y]
        answer["positions"][str(frame)] = positions
    return answer


def bvh_importer_mend():
    """Blender 3.4's BVH importer opens files with mode 'rU', which Python
    3.11 refuses: its module gets an open() that drops the 'U'."""
    import builtins

    from io_anim_bvh import import_bvh

    def open_mended(path, mode="r", *arguments, **options):
        return builtins.open(path, mode.replace("U", ""), *arguments, **options)

    import_bvh.open = open_mended


def export_task(task):
    scene = bpy.context.scene
    bvh_importer_mend()
    bpy.ops.import_anim.bvh(filepath=task["bvh"], update_scene_fps=True, update_scene_duration=True)
    armature = [item for item in scene.objects if item.type == "ARMATURE"][0]
    bpy.ops.mesh.primitive_cube_add(size=0.01)
    box = bpy.context.active_object
    group = box.vertex_groups.new(name=armature.data.bones[0].name)
    group.add([vertex.index for vertex in box.data.vertices], 1.0, "REPLACE")
    box.parent = armature
    modifier = box.modifiers.new("skin", "ARMATURE")
    modifier.object = armature
    bpy.ops.export_scene.gltf(filepath=task["out"], export_format="GLB", export_animations=True)
    return {"written": task["out"], "frame_rate": scene.render.fps / scene.render.fps_base}


def main():
    arguments = sys.argv[sys.argv.index("--") + 1:]
    with open(arguments[0]) as stream:
        job = json.load(stream)
    answers = []
    for task in job["tasks"]:
        scene_clear()
        try:
            answers.append(import_task(task) if task["kind"] == "import" else export_task(task))
        except Exception as error:  # one failed task is reported, the others still run
            answers.append({"error": str(error)})
    with open(arguments[1], "w") as stream:
        json.dump({"answers": answers}, stream)


main()
