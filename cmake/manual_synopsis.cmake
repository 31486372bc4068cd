# The manual page with its synopsis: what LAUNCHER --help prints, without the
# word "usage:" (and its indent on the lines after), set as roff text
# (backslashes and minus signs escaped, no line taken for a request), into
# PAGE's @FLAME_USAGE_ROFF@. Run as cmake -P by the build.
execute_process(COMMAND ${LAUNCHER} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${LAUNCHER} --help failed: ${status}")
endif()
string(REGEX REPLACE "^usage: " "" usage "${usage}")
string(REPLACE "\n       " "\n" usage "${usage}")
string(REPLACE "\\" "\\e" usage "${usage}")
string(REPLACE "-" "\\-" usage "${usage}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" usage "${usage}")
set(FLAME_USAGE_ROFF "${usage}")
configure_file(${PAGE} ${OUT} @ONLY)
