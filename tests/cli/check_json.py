#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# Holds ferrowick-cli's --json outputs to the documented schema: each file named after the
# schema must hold exactly one JSON object that the schema accepts.
import json
import sys

import jsonschema


def main() -> int:
    schema_path, *outputs = sys.argv[1:]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    failed = 0
    for path in outputs:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        try:
            value = json.loads(text)
        except json.JSONDecodeError as e:
            print(f"{path}: not one JSON value: {e}")
            failed += 1
            continue
        for error in validator.iter_errors(value):
            print(f"{path}: {'/'.join(str(p) for p in error.absolute_path)}: {error.message}")
            failed += 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
