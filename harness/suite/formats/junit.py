"""The run's rows as JUnit XML (--junit FILE), the test report format that CI systems show
without a plug-in: a test suite per configuration and target, a test case per row, a wrong
or timed-out row a failure whose message is its first differing line or how it ended, and a
row that could not be run (its host failed) an error, which says nothing of the program."""

import re
import xml.etree.ElementTree as ET

from ..store.result_rows import NOT_RUN

# Characters XML 1.0 cannot hold, even escaped: a program's output may have any byte.
NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _text(value):
    return NOT_XML.sub(lambda m: f"\\x{ord(m.group()):02x}", str(value))


def _seconds(row):
    return f"{sum(row['samples']):.6f}"


def _case_name(row):
    return " ".join(p for p in (row["program"], row["workload"]) if p) + f" ({row['how']})"


def _failures(rows):
    return str(sum(r["result"] not in ("ok", NOT_RUN) for r in rows))


def _errors(rows):
    return str(sum(r["result"] == NOT_RUN for r in rows))


def document(rows, name, date):
    """The XML text of the rows; `name` names the whole, `date` (ISO 8601) is when it ran."""
    top = ET.Element("testsuites", name=_text(name), tests=str(len(rows)),
                     failures=_failures(rows), errors=_errors(rows),
                     time=f"{sum(sum(r['samples']) for r in rows):.6f}")
    suites = {}
    for row in rows:
        key = (row["config"], row["target"])
        if key not in suites:
            suites[key] = ET.SubElement(top, "testsuite", name=_text(f"{key[0]} {key[1]}"),
                                        timestamp=_text(date[:19]))
        suite = suites[key]
        case = ET.SubElement(suite, "testcase", classname=_text(f"{key[0]}.{key[1]}"),
                             name=_text(_case_name(row)), time=_seconds(row))
        if row["result"] != "ok":
            failure = ET.SubElement(case, "error" if row["result"] == NOT_RUN else "failure",
                                    type=_text(row["result"]),
                                    message=_text(row["detail"] or row["result"]))
            failure.text = _text(row["detail"] or row["result"])
    for (config, target), suite in suites.items():
        cases = [r for r in rows if (r["config"], r["target"]) == (config, target)]
        suite.set("tests", str(len(cases)))
        suite.set("failures", _failures(cases))
        suite.set("errors", _errors(cases))
        suite.set("skipped", "0")
        suite.set("time", f"{sum(sum(r['samples']) for r in cases):.6f}")
    ET.indent(top)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(top, "unicode") + "\n"
