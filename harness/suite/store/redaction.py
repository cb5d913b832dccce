"""Secrets kept out of everything the suite shows or records: the password of a database URI
(postgresql://user:secret@host/db, or ?password=secret) is left out of messages, recorded
command lines, results files and the report."""

import re
import urllib.parse

# A URI's password: from the ":" after the user to the last "@" before the path, so that a
# password with an "@" of its own goes whole; and a password given as a query parameter.
URI_PASSWORD = re.compile(r"(?i)\b([a-z][a-z0-9+.-]*://[^:@/?#]*):[^/?#]*@")
QUERY_PASSWORD = re.compile(r"(?i)([?&])password=[^&#]*(&?)")


def _without_parameter(found):
    separator, following = found.group(1), found.group(2)
    return separator if following else ""


def redacted(text):
    """The text with the password of any database URI in it removed, as it may be shown or
    recorded: postgresql://user:secret@host/db becomes postgresql://user@host/db, and a
    password query parameter goes too. Other text, a path among it, comes back as it is."""
    if "://" not in text:
        return text
    return QUERY_PASSWORD.sub(_without_parameter, URI_PASSWORD.sub(r"\1@", text))


def _password(location):
    """[(a password as written in the URI, decoded)]: of the user information and of a
    `password` parameter."""
    rest = location.split("://", 1)[1]
    before_query = rest.split("?", 1)[0]
    written = []
    if "@" in before_query:
        userinfo = before_query.rsplit("@", 1)[0]
        if ":" in userinfo:
            written.append(userinfo.split(":", 1)[1])
    for parameter in rest.partition("?")[2].split("&"):
        name, equals, value = parameter.partition("=")
        if equals and name == "password":
            written.append(value)
    return [(text, urllib.parse.unquote(text)) for text in written if text]


def scrubbed(text, location):
    """A driver's message without the password of the URI it connected to, whichever way the
    driver wrote it, on one line."""
    text = " ".join(line.strip() for line in str(text).splitlines() if line.strip())
    if "://" in location:
        for written, decoded in _password(location):
            for secret in sorted({written, decoded}, key=len, reverse=True):
                text = text.replace(secret, "***")
    return text
