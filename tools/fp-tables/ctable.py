"""Writing constant tables as C++ array definitions, for the table generators,
and their command line: no arguments, --help (or -h) prints what the
generator writes."""
import sys


def command_line(doc):
    """--help or -h prints `doc` and ends with status 0; any other argument
    ends with one line on standard error and status 2."""
    args = sys.argv[1:]
    if "--help" in args or "-h" in args:
        print(doc.strip())
        sys.exit(0)
    if args:
        sys.stderr.write("%s: takes no arguments, not '%s' (--help says what it writes)\n"
                         % (sys.argv[0].split("/")[-1], args[0]))
        sys.exit(2)


def emit(out, decl, vals, per):
    """Appends `decl = { ... };` with `per` values a line to the list of lines."""
    out.append(decl + " = {")
    for i in range(0, len(vals), per):
        out.append("    " + ", ".join(str(v) for v in vals[i:i + per]) + ",")
    out.append("};")
    out.append("")
