# Sourced by the scripts that configure a web build.

# Runs emcmake with the command's standard output dropped. emcmake reports the command it runs on
# standard error, as "configure: cmake ..."; that line is not news, the rest of the errors are.
emcmake_quietly() {
    emcmake "$@" 2>&1 >/dev/null | { grep -v '^configure: ' >&2 || true; }
    return "${PIPESTATUS[0]}"
}
