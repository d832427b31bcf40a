# Packaging: what `cmake --install` puts where, the compiled message catalogues, the
# manual pages, and the maintainer targets that refresh the catalogue template.
# Included by the top-level CMakeLists.txt after both programs are defined.

find_program(BASALT_MSGFMT msgfmt REQUIRED)
find_program(BASALT_MSGMERGE msgmerge REQUIRED)
find_program(BASALT_HELP2MAN help2man REQUIRED)

# The programs. Both are linked under target names of their own (see above) and
# installed under the names they are called by.
if(TARGET install_program)
  install(PROGRAMS $<TARGET_FILE:install_program> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME install)
endif()
if(TARGET test_program)
  install(PROGRAMS $<TARGET_FILE:test_program> DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME test)
endif()

# Message catalogues: each po/LL.po becomes <build>/locale/LL/LC_MESSAGES/basalt.mo, the
# layout of the installed catalogue directory, so that tests can show the build's
# catalogues to the programs as they are.
file(GLOB BASALT_PO_FILES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/po/*.po)
set(BASALT_CATALOGUES "")
foreach(po ${BASALT_PO_FILES})
  get_filename_component(lang ${po} NAME_WE)
  set(mo_dir ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES)
  add_custom_command(OUTPUT ${mo_dir}/basalt.mo
    COMMAND ${CMAKE_COMMAND} -E make_directory ${mo_dir}
    COMMAND ${BASALT_MSGFMT} --check -o ${mo_dir}/basalt.mo ${po}
    DEPENDS ${po}
    COMMENT "Compiling the ${lang} message catalogue"
    VERBATIM)
  list(APPEND BASALT_CATALOGUES ${mo_dir}/basalt.mo)
  install(FILES ${mo_dir}/basalt.mo DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(catalogues ALL DEPENDS ${BASALT_CATALOGUES})

# Manual pages: install.1 is made from the program's own --help and --version texts, so
# it never drifts from them; test has no --help, its page is written by hand.
set(BASALT_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(BASALT_MAN_PAGES "")
if(TARGET install_program)
  add_custom_command(OUTPUT ${BASALT_MAN_DIR}/install.1
    COMMAND ${CMAKE_COMMAND} -E make_directory ${BASALT_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C
            ${BASALT_HELP2MAN} --no-info --section=1
            "--name=copy files into place and set their attributes"
            --include=${CMAKE_SOURCE_DIR}/man/install.h2m
            --output=${BASALT_MAN_DIR}/install.1 ${CMAKE_BINARY_DIR}/bin/install
    DEPENDS install_program ${CMAKE_SOURCE_DIR}/man/install.h2m
    COMMENT "Making the manual page install.1"
    VERBATIM)
  list(APPEND BASALT_MAN_PAGES ${BASALT_MAN_DIR}/install.1)
endif()
add_custom_target(man_pages ALL DEPENDS ${BASALT_MAN_PAGES})
install(FILES ${BASALT_MAN_PAGES} ${CMAKE_SOURCE_DIR}/man/test.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Maintainer targets, run after messages change:
#   pot        extracts every translatable message into po/basalt.pot;
#   update-po  does that and merges the template into every po/LL.po.
add_custom_target(pot
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR}
          -DOUTPUT=${CMAKE_SOURCE_DIR}/po/basalt.pot
          -DVERSION=${BASALT_VERSION_STRING}
          -P ${CMAKE_SOURCE_DIR}/cmake/basalt_pot.cmake
  COMMENT "Extracting messages into po/basalt.pot"
  VERBATIM)
set(BASALT_MERGE_COMMANDS "")
foreach(po ${BASALT_PO_FILES})
  list(APPEND BASALT_MERGE_COMMANDS
    COMMAND ${BASALT_MSGMERGE} --quiet --update --backup=none ${po} ${CMAKE_SOURCE_DIR}/po/basalt.pot)
endforeach()
add_custom_target(update-po ${BASALT_MERGE_COMMANDS}
  COMMENT "Merging po/basalt.pot into the translations"
  VERBATIM)
add_dependencies(update-po pot)
