"""Secrets kept out of everything the suite shows or records: the password of a database URI
(postgresql://user:secret@host/db, or ?password=secret) is left out of messages, recorded
command lines, results files and the report.

The password is found where libpq finds it: the user information runs from after "//" to the
"@" before the host (libpq takes the first "@" before any "/", a person may mean the last:
everything up to the last goes), so a password may hold "?", "#" or "@" of its own; and the
query's keys are percent-decoded, so that pass%77ord= is a password too."""

import re
import urllib.parse

# Where a URI starts in a text: a scheme and "//". It runs to the next URI or the end.
URI_START = re.compile(r"(?i)\b[a-z][a-z0-9+.-]*://")
# The query parameters that hold a secret, by their decoded names.
SECRET_PARAMETERS = ("password", "sslpassword")


def _split(uri):
    """(scheme and "//", user, password or None, the rest from the host on)."""
    start = uri.index("://") + 3
    rest = uri[start:]
    authority = rest.split("/", 1)[0]
    if "@" not in authority:
        return uri[:start], None, None, rest
    userinfo, host_on = rest[:authority.rindex("@")], rest[authority.rindex("@") + 1:]
    user, colon, password = userinfo.partition(":")
    return uri[:start], user, password if colon else None, host_on


def _parameters(rest):
    """(the rest before its query, [(parameter as written, its decoded name, its value as
    written)])."""
    before, question, query = rest.partition("?")
    if not question:
        return rest, []
    found = []
    for parameter in query.split("&"):
        name, _, value = parameter.partition("=")
        found.append((parameter, urllib.parse.unquote(name).lower(), value))
    return before, found


def _one(uri):
    scheme, user, _, rest = _split(uri)
    before, parameters = _parameters(rest)
    kept = [written for written, name, _ in parameters if name not in SECRET_PARAMETERS]
    return (scheme + ("" if user is None else user + "@") + before
            + ("?" + "&".join(kept) if kept else ""))


def _uris(text):
    """[(start, end)] of each URI in the text."""
    starts = [m.start() for m in URI_START.finditer(text)]
    return list(zip(starts, starts[1:] + [len(text)]))


def redacted(text):
    """The text with the password of any database URI in it removed, as it may be shown or
    recorded: postgresql://user:secret@host/db becomes postgresql://user@host/db, and a
    password or sslpassword query parameter goes too. Other text, a path among it, comes back
    as it is."""
    if "://" not in text:
        return text
    out, done = [], 0
    for start, end in _uris(text):
        out += [text[done:start], _one(text[start:end])]
        done = end
    return "".join(out) + text[done:]


def passwords(text):
    """[(a secret as written, decoded)] of every URI in the text: the password of its user
    information and the values of its password and sslpassword parameters."""
    found = []
    for start, end in _uris(text) if "://" in text else []:
        _, _, password, rest = _split(text[start:end])
        # libpq's own reading ends at the first "@".
        written = list(dict.fromkeys([password, password.split("@")[0]])) if password else []
        written += [value for _, decoded, value in _parameters(rest)[1]
                    if decoded in SECRET_PARAMETERS and value]
        found += [(w, urllib.parse.unquote(w)) for w in written]
    return found


def scrubbed(text, location):
    """A driver's message without the password of the URI it connected to, whichever way the
    driver wrote it, on one line."""
    text = " ".join(line.strip() for line in str(text).splitlines() if line.strip())
    for written, decoded in passwords(location):
        for secret in sorted({written, decoded}, key=len, reverse=True):
            text = text.replace(secret, "***")
    return text
