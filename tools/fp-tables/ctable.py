"""Writing constant tables as C++ array definitions, for the table generators."""


def emit(out, decl, vals, per):
    """Appends `decl = { ... };` with `per` values a line to the list of lines."""
    out.append(decl + " = {")
    for i in range(0, len(vals), per):
        out.append("    " + ", ".join(str(v) for v in vals[i:i + per]) + ",")
    out.append("};")
    out.append("")
