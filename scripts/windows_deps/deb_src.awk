# Reads deb822 sources. With mode=list, prints a deb-src stanza for every
# enabled deb stanza of the machine's own suites; with mode=check, prints "yes"
# when such a deb-src stanza already exists. Set mode and codename with -v.
function flush() {
  if (enabled != "no" && own) {
    if (mode == "check" && types ~ /(^|[ \t])deb-src($|[ \t])/) found = 1
    if (mode == "list" && types ~ /(^|[ \t])deb($|[ \t])/) {
      printf "%sTypes: deb-src\n%s", (printed ? "\n" : ""), body
      printed = 1
    }
  }
  types = ""; body = ""; enabled = ""; own = 0
}
FNR == 1 { flush() }
/^[ \t]*$/ { flush(); next }
/^#/ { next }
/^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0; next }
/^Enabled:/ { enabled = tolower($2); body = body $0 "\n"; next }
/^Suites:/ {
  for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) own = 1
  body = body $0 "\n"; next
}
{ body = body $0 "\n" }
END { flush(); if (mode == "check" && found) print "yes" }
