# SPDX-License-Identifier: MIT
# Makes a program's manual page from its --help and --version texts with help2man, then
# sets on lines of their own what a reader expects one per line: the lines of the help
# footer (online help, translation reports, full documentation, the info node) and the
# copyright and licence lines, which help2man would otherwise fill into one paragraph.
# Run as a script:
#   cmake -DHELP2MAN=... -DPROGRAM=... -DNAME=... -DINCLUDE=... -DOUTPUT=... -P basalt_manpage.cmake

foreach(var HELP2MAN PROGRAM NAME INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "basalt_manpage.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${HELP2MAN} --no-info --section=1 --name=${NAME} --include=${INCLUDE}
          --output=${OUTPUT}.new ${PROGRAM}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
file(READ ${OUTPUT}.new page)

# The footer: the paragraph that begins with the online-help line, up to the next request.
if(NOT page MATCHES "\n[^\n.][^\n]* online help: <[^\n]*(\n[^\n.][^\n]*)*")
  message(FATAL_ERROR "${OUTPUT}: no help footer found")
endif()
set(footer "${CMAKE_MATCH_0}")
string(REPLACE "\n" "\n.br\n" broken "${footer}")
string(REGEX REPLACE "^\n\\.br\n" "\n" broken "${broken}")
string(REPLACE "${footer}" "${broken}" page "${page}")

# The COPYRIGHT section: every text line its own line.
if(NOT page MATCHES "\n\\.SH COPYRIGHT\n([^\n]*(\n[^\n.][^\n]*|\n\\.br)*)")
  message(FATAL_ERROR "${OUTPUT}: no COPYRIGHT section found")
endif()
set(body "${CMAKE_MATCH_1}")
string(REPLACE "\n.br" "" lines "${body}")
string(REPLACE "\n" "\n.br\n" lines "${lines}")
string(REPLACE "\n.SH COPYRIGHT\n${body}" "\n.SH COPYRIGHT\n${lines}" page "${page}")

file(WRITE ${OUTPUT} "${page}")
file(REMOVE ${OUTPUT}.new)
