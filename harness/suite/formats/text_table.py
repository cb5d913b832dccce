"""Tables as text for a terminal: columns padded to their widest cell under a rule, and, for a
terminal too narrow for the whole table, the columns that fit with the longest cells cut."""

from .terminal import printable

GAP = 2  # spaces between columns
ELLIPSIS = "\u2026"


def text(headers, rows):
    """Columns padded to their widest cell, a rule under the headers; cells are printable."""
    headers = [printable(h, one_line=True) for h in headers]
    rows = [[printable(c, one_line=True) for c in row] for row in rows]
    widths = [max([len(h)] + [len(row[i]) for row in rows]) for i, h in enumerate(headers)]
    lines = [(" " * GAP).join(h.ljust(w) for h, w in zip(headers, widths)).rstrip()]
    lines.append("-" * len(lines[0]))
    lines += [(" " * GAP).join(c.ljust(w) for c, w in zip(row, widths)).rstrip() for row in rows]
    return "\n".join(lines)


def _width(widths):
    return sum(widths) + GAP * (len(widths) - 1)


def fitted(headers, cells, width, essential, optional, cut, floor=8):
    """(headers, cells) of a table that fits width columns of text: every column where it
    fits, else the essential ones and then the optional ones that still fit, first named
    first, in the table's order; where it is still too wide, the cells of the columns that
    may be cut lose their ends, the widest column first, down to `floor` characters (an
    ellipsis marks a cut)."""
    def widths_of(names):
        return [max([len(h)] + [len(row[headers.index(h)]) for row in cells]) for h in names]

    if _width(widths_of(headers)) <= width:
        return headers, cells
    shown = set(essential)
    for name in optional:
        names = [h for h in headers if h in shown | {name}]
        if _width(widths_of(names)) <= width:
            shown.add(name)
    names = [h for h in headers if h in shown]
    widths = dict(zip(names, widths_of(names)))
    while _width(list(widths.values())) > width:
        cuttable = [h for h in cut if widths[h] > max(floor, len(h))]
        if not cuttable:
            break
        widest = max(cuttable, key=lambda h: widths[h])
        widths[widest] -= 1

    def shortened(cell, room):
        return cell if len(cell) <= room else cell[:room - 1] + ELLIPSIS

    columns = [headers.index(h) for h in names]
    return names, [[shortened(row[i], widths[headers[i]]) for i in columns] for row in cells]
