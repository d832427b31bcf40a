# SPDX-License-Identifier: MIT
# Extracts the translatable messages of both programs into a catalogue template.
# Run as a script: cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file> [-DVERSION=<v>] -P basalt_pot.cmake
# The build's pot target writes po/basalt.pot with it; the test that keeps the committed
# template current writes a scratch file with the very same command.
#
# The result depends on the sources alone, so that it changes only when a message does:
# references name the file without a line number (an edit elsewhere in the file moves
# nothing), the files are read in a fixed order, and an existing template whose
# messages are the same is left untouched (its creation date is not renewed).

if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE [-DVERSION=V] -P basalt_pot.cmake")
endif()
find_program(XGETTEXT xgettext)
if(NOT XGETTEXT)
  message(FATAL_ERROR "the catalogue template needs xgettext (Debian package gettext), which was not found")
endif()

# Names relative to the checkout, in a fixed order, so that the references in the
# template do not depend on where the checkout lies.
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/src/*.cpp)
list(SORT sources)

set(version_option "")
if(VERSION)
  set(version_option --package-version=${VERSION})
endif()

execute_process(
  COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
          ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
          --add-comments=TRANSLATORS: --add-location=file "--package-name=Quill basalt" ${version_option}
          --msgid-bugs-address=https://quill-basalt.example.org/translations/
          "--copyright-holder=the Quill basalt developers"
          --output=${OUTPUT}.new ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${status})")
endif()

# The template carries the licence line every file of the project carries.
file(READ ${OUTPUT}.new text)
file(WRITE ${OUTPUT}.new "# SPDX-License-Identifier: MIT\n${text}")

# Everything but the creation date.
function(pot_without_date file result)
  file(READ ${file} text)
  string(REGEX REPLACE "\n\"POT-Creation-Date: [^\n]*" "" text "${text}")
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

set(same FALSE)
if(EXISTS ${OUTPUT})
  pot_without_date(${OUTPUT} old)
  pot_without_date(${OUTPUT}.new new)
  if(old STREQUAL new)
    set(same TRUE)
  endif()
endif()
if(same)
  file(REMOVE ${OUTPUT}.new)
else()
  file(RENAME ${OUTPUT}.new ${OUTPUT})
endif()
