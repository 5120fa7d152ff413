"""corvana-check's published JSON Schema (cli/corvana-check.schema.json), as every test that reads
corvana-check's JSON checks it."""
from __future__ import annotations

import functools
import json
import pathlib

import jsonschema

SCHEMA_FILE = pathlib.Path(__file__).resolve().parents[2] / "cli" / "corvana-check.schema.json"


@functools.cache
def validator() -> jsonschema.Draft202012Validator:
    schema = json.loads(SCHEMA_FILE.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    return jsonschema.Draft202012Validator(schema, format_checker=jsonschema.Draft202012Validator.FORMAT_CHECKER)


def schema_errors(report: object) -> list[str]:
    """What the schema finds wrong with the object, one line each: empty when it is valid."""
    return [
        f"{'/'.join(map(str, error.absolute_path)) or '(object)'}: {error.message}"
        for error in validator().iter_errors(report)
    ]


def valid_report(text: str) -> dict:
    """The one JSON object of corvana-check's output, checked against the schema."""
    report = json.loads(text)
    errors = schema_errors(report)
    assert not errors, "corvana-check's JSON does not follow its schema:\n" + "\n".join(errors) + "\n" + text
    return report
