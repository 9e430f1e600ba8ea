# The texts the binary prints, for the end-to-end scripts here and under
# Wine; sourced, never run on its own.
BANNER="FLAGWIPE version 20070819"
HEAD=("$BANNER" "Scanning...")
MUST="Error: you must provide a starting directory. Use /? for help."
HELP=("This tool scans a directory and all subdirectories to make sure all file"
      "and directory attributes are removed."
      ""
      "Syntax: FLAGWIPE <path> [/S]"
      ""
      "The special case path of a single period (.) can be used to point"
      "to the current default directory."
      ""
      "The /S parameter includes all subdirectories in the scan.")
RUNTIME=" Runtime # seconds."
ERRORS1=" Found 1 error. This may be due to active files or directories."
notfound() { printf 'Error: path (%s) not found.' "$1"; }
