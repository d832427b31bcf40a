# Extracts the translatable messages of both programs into a catalogue template.
# Run as a script: cmake -DSOURCE_DIR=<checkout> -DOUTPUT=<file> [-DVERSION=<v>] -P basalt_pot.cmake
# The build's pot target writes po/basalt.pot with it; the test that keeps the committed
# template current writes a scratch file with the very same command.

if(NOT SOURCE_DIR OR NOT OUTPUT)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=DIR -DOUTPUT=FILE [-DVERSION=V] -P basalt_pot.cmake")
endif()
find_program(XGETTEXT xgettext REQUIRED)

# Names relative to the checkout, in a fixed order, so that the references in the
# template do not depend on where the checkout lies.
file(GLOB sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/lib/*.cpp ${SOURCE_DIR}/src/*.cpp)
list(SORT sources)

set(version_option "")
if(VERSION)
  set(version_option --package-version=${VERSION})
endif()

execute_process(
  COMMAND ${XGETTEXT} --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_
          --add-comments=TRANSLATORS: "--package-name=Quill basalt" ${version_option}
          --msgid-bugs-address=https://quill-basalt.example.org/translations/
          "--copyright-holder=the Quill basalt developers"
          --output=${OUTPUT} ${sources}
  WORKING_DIRECTORY ${SOURCE_DIR}
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "xgettext failed (${status})")
endif()
