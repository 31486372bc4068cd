# The recording limits, read from the headers the demo is built with
# (src/record/record_limits.h, and the screen's shape from
# src/common/screen.h), for the launcher that checks the user's options:
# RECORD_<NAME> for each `constexpr int name = N;` and, from the wide video
# heights, RECORD_WIDE_SIZES ("1280x720 1920x1080 ...").
file(STRINGS ${PROJECT_SOURCE_DIR}/src/record/record_limits.h record_limit_lines
  REGEX "^constexpr int ")
file(STRINGS ${PROJECT_SOURCE_DIR}/src/common/screen.h screen_lines REGEX "^constexpr int ")
foreach(line IN LISTS record_limit_lines screen_lines)
  if(line MATCHES "^constexpr int ([a-z_]+) = ([0-9]+);$")
    string(TOUPPER "${CMAKE_MATCH_1}" name)
    set(RECORD_${name} ${CMAKE_MATCH_2})
  elseif(line MATCHES "^constexpr int wide_video_heights\\[\\] = {([0-9, ]+)};$")
    string(REPLACE "," ";" wide_heights "${CMAKE_MATCH_1}")
  endif()
endforeach()
set(RECORD_WIDE_SIZES "")
foreach(height IN LISTS wide_heights)
  string(STRIP "${height}" height)
  math(EXPR width "${height} * ${RECORD_WIDE_ASPECT_WIDTH} / ${RECORD_WIDE_ASPECT_HEIGHT}")
  list(APPEND RECORD_WIDE_SIZES "${width}x${height}")
endforeach()
string(REPLACE ";" " " RECORD_WIDE_SIZES "${RECORD_WIDE_SIZES}")
foreach(name DEFAULT_RECORDING_SECONDS SHORTEST_RECORDING_SECONDS LONGEST_RECORDING_SECONDS
    SMALLEST_RECORDING_WIDTH LARGEST_RECORDING_WIDTH WIDE_SIZES SCREEN_ASPECT_WIDTH
    SCREEN_ASPECT_HEIGHT)
  if(NOT DEFINED RECORD_${name})
    message(FATAL_ERROR "src/record/record_limits.h does not define the recording's ${name}")
  endif()
endforeach()
