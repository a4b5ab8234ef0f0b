#!/usr/bin/python3
"""Generates the models the tests and tools use, into the build's bin folder.

Every scripts/models/<name>.py offers generate(out_dir, tools); they run in name order.
tools maps a build tool's target name to its path (for example the model encryptor).
Run with /usr/bin/python3: Debian's python3-onnx belongs to that interpreter.
"""
import argparse
import importlib.util
import pathlib
import sys


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True, type=pathlib.Path)
    parser.add_argument("--tool", action="append", default=[], help="name=path")
    args = parser.parse_args()
    tools = dict(t.split("=", 1) for t in args.tool)

    here = pathlib.Path(__file__).resolve().parent / "models"
    sys.path.insert(0, str(here))
    for script in sorted(here.glob("*.py")):
        if script.name.startswith("_"):
            continue
        spec = importlib.util.spec_from_file_location(script.stem, script)
        module = importlib.util.module_from_spec(spec)
        spec.loader.exec_module(module)
        module.generate(args.out, tools)
    return 0


if __name__ == "__main__":
    sys.exit(main())
