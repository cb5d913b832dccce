"""The run's rows as JUnit XML (--junit FILE), the test report format that CI systems show
without a plug-in: a test suite per configuration and target, a test case per row, a wrong
or timed-out row a failure whose message is its first differing line or how it ended."""

import re
import xml.etree.ElementTree as ET

# Characters XML 1.0 cannot hold, even escaped: a program's output may have any byte.
NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def _text(value):
    return NOT_XML.sub(lambda m: f"\\x{ord(m.group()):02x}", str(value))


def _seconds(row):
    return f"{sum(row['samples']):.6f}"


def _case_name(row):
    return " ".join(p for p in (row["program"], row["workload"]) if p) + f" ({row['how']})"


def document(rows, name, date):
    """The XML text of the rows; `name` names the whole, `date` (ISO 8601) is when it ran."""
    top = ET.Element("testsuites", name=_text(name), tests=str(len(rows)),
                     failures=str(sum(r["result"] != "ok" for r in rows)),
                     errors="0", time=f"{sum(sum(r['samples']) for r in rows):.6f}")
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
            failure = ET.SubElement(case, "failure", type=_text(row["result"]),
                                    message=_text(row["detail"] or row["result"]))
            failure.text = _text(row["detail"] or row["result"])
    for (config, target), suite in suites.items():
        cases = [r for r in rows if (r["config"], r["target"]) == (config, target)]
        suite.set("tests", str(len(cases)))
        suite.set("failures", str(sum(r["result"] != "ok" for r in cases)))
        suite.set("errors", "0")
        suite.set("skipped", "0")
        suite.set("time", f"{sum(sum(r['samples']) for r in cases):.6f}")
    ET.indent(top)
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(top, "unicode") + "\n"
