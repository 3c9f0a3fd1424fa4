#!/usr/bin/env python3
"""Lists the tests CTest skipped, from its JUnit file, one line each:
"skipped: NAME: REASON", the reason being the message the test gave with GTEST_SKIP.

    python3 scripts/skip_reasons.py JUNIT_FILE
"""
import re
import sys
import xml.etree.ElementTree as ET


def reason(output: str) -> str:
    # Google Test prints "file:line: Skipped" and the message on the lines after it.
    lines = output.splitlines()
    for i, line in enumerate(lines):
        if re.search(r":\d+: Skipped$", line):
            message = []
            for rest in lines[i + 1:]:
                if not rest.strip() or rest.startswith("["):
                    break
                message.append(rest.strip())
            return " ".join(message) or "no reason given"
    return "no reason given"


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    try:
        root = ET.parse(sys.argv[1]).getroot()
    except (OSError, ET.ParseError) as error:
        print(f"skip reasons: cannot read {sys.argv[1]}: {error}", file=sys.stderr)
        return 1
    for case in root.iter("testcase"):
        if case.find("skipped") is None:
            continue
        # A test CTest did not start (its program missing) is a failure, not a skip.
        if case.get("status") not in (None, "notrun"):
            continue
        out = case.find("system-out")
        print(f"skipped: {case.get('name')}: {reason(out.text if out is not None and out.text else '')}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
