# SPDX-License-Identifier: MIT
# Makes a program's manual page from its --help and --version texts with help2man, then
# sets on lines of their own what a reader expects one per line: the lines of the help
# footer (online help, translation reports, full documentation, the info node) and the
# copyright and licence lines, which help2man would otherwise fill into one paragraph.
# The page names the program as installed (INSTALLED, "qinstall" under a program prefix):
# help2man runs a copy of that name, which its usage lines then name, and the title and
# NAME line, which help2man takes from the --version text, are renamed to match.
# A cross build's program runs through its emulator (EMULATOR, the emulator's command
# as a list): help2man then runs a script of the installed name that hands the program,
# a copy of that name too, to the emulator.
# Run as a script:
#   cmake -DHELP2MAN=... -DPROGRAM=... -DINSTALLED=... -DNAME=... -DINCLUDE=... -DOUTPUT=...
#         [-DEMULATOR=...] -P basalt_manpage.cmake

foreach(var HELP2MAN PROGRAM INSTALLED NAME INCLUDE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "basalt_manpage.cmake needs -D${var}=...")
  endif()
endforeach()

set(copy_dir "${OUTPUT}.program")
file(REMOVE_RECURSE "${copy_dir}")
file(MAKE_DIRECTORY "${copy_dir}")
if(EMULATOR)
  # The program's usage lines name it by the path it runs under, which help2man cuts
  # down to its last component: the installed name.
  file(MAKE_DIRECTORY "${copy_dir}/target")
  file(COPY_FILE "${PROGRAM}" "${copy_dir}/target/${INSTALLED}")
  set(script "#!/bin/sh\nexec")
  foreach(word IN LISTS EMULATOR ITEMS "${copy_dir}/target/${INSTALLED}")
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND script " '${word}'")
  endforeach()
  file(WRITE "${copy_dir}/${INSTALLED}" "${script} \"$@\"\n")
  file(CHMOD "${copy_dir}/${INSTALLED}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
else()
  file(COPY_FILE "${PROGRAM}" "${copy_dir}/${INSTALLED}")
endif()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${HELP2MAN} --no-info --section=1 --name=${NAME} --include=${INCLUDE}
          --output=${OUTPUT}.new "${copy_dir}/${INSTALLED}"
  RESULT_VARIABLE status)
file(REMOVE_RECURSE "${copy_dir}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed (${status})")
endif()
file(READ ${OUTPUT}.new page)

# The title and NAME line: the program's own name (from --version) becomes the installed one.
get_filename_component(own_name "${PROGRAM}" NAME)
string(TOUPPER "${own_name}" own_title)
string(TOUPPER "${INSTALLED}" installed_title)
string(REPLACE "\n.TH ${own_title} " "\n.TH ${installed_title} " page "${page}")
string(REPLACE "\n.SH NAME\n${own_name} \\- " "\n.SH NAME\n${INSTALLED} \\- " page "${page}")
string(FIND "${page}" "\n.TH ${installed_title} " title_at)
string(FIND "${page}" "\n.SH NAME\n${INSTALLED} \\- " name_at)
if(title_at LESS 0 OR name_at LESS 0)
  message(FATAL_ERROR "${OUTPUT}: the title or the NAME line does not name ${INSTALLED}")
endif()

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
