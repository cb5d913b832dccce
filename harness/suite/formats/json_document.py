"""A document as JSON text, as every --json file and results file is written."""

import json


def text(document):
    return json.dumps(document, indent=1) + "\n"
