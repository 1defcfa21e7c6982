# Man pages for the installed programs, made at build time by help2man from
# each program's --help and --version (Velmar is a dialog: its page
# is written by hand), and bash completion for the command-line tools. Both
# are installed with the programs (and so land in the Debian package).
# Without help2man the build goes on without man pages and says so.
include(GNUInstallDirs)

set(VELMAR_MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(_man_see_also ${PROJECT_SOURCE_DIR}/tools/man-and-completion/see-also.h2m)

if(NOT CMAKE_CROSSCOMPILING AND NOT WIN32)
  find_program(VELMAR_HELP2MAN help2man)
  find_program(VELMAR_GZIP gzip)
  if(NOT VELMAR_HELP2MAN OR NOT VELMAR_GZIP)
    message(STATUS "help2man or gzip not found: no man pages are built (tools/install-deps.sh build installs help2man)")
  endif()
endif()

# velmar_man_page(NAME PROGRAM "what it is"): NAME.1.gz from PROGRAM, a target
# or the path of a script; made again whenever PROGRAM changes.
function(velmar_man_page name program description)
  if(NOT VELMAR_HELP2MAN OR NOT VELMAR_GZIP)
    return()
  endif()
  set(page ${VELMAR_MAN_DIR}/${name}.1)
  if(TARGET ${program})
    set(run $<TARGET_FILE:${program}>)
  else()
    set(run ${program})
  endif()
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMAR_MAN_DIR}
    COMMAND ${VELMAR_HELP2MAN} --no-info --section=1 --source=Velmar "--name=${description}"
            --include=${_man_see_also} --output=${page} ${run}
    COMMAND ${VELMAR_GZIP} -9nf ${page}
    DEPENDS ${program} ${_man_see_also}
    COMMENT "Man page of ${name}"
    VERBATIM)
  add_custom_target(man-${name} ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

if(TARGET can-frame-player)
  velmar_man_page(can-frame-player can-frame-player "play and capture candump logs on a CAN bus")
endif()
if(TARGET sim-host)
  velmar_man_page(sim-host sim-host "a small driving-simulator host that runs scenarios against plug-ins")
endif()
if(TARGET read-driving-inputs)
  velmar_man_page(read-driving-inputs read-driving-inputs "print the driving inputs Velmar publishes")
endif()
if(TARGET record_sample)
  velmar_man_page(record-sample record_sample "write the record of a made-up drive")
endif()
if(TARGET velmar-relay)
  velmar_man_page(velmar-relay velmar-relay "carry the driving inputs between two machines over DDS")
endif()
# record-plot is a script: its page is made once it answers --help and
# --version.
set(_record_plot ${PROJECT_BINARY_DIR}/tools/record-plot/record-plot)
if(VELMAR_HELP2MAN)
  execute_process(COMMAND ${_record_plot} --version RESULT_VARIABLE _record_plot_rc OUTPUT_QUIET ERROR_QUIET)
  if(_record_plot_rc EQUAL 0)
    velmar_man_page(record-plot ${_record_plot} "draw a Velmar record as a picture with gnuplot")
  else()
    message(STATUS "record-plot answers no --version: no man page for it")
  endif()
endif()

if(TARGET Velmar AND VELMAR_GZIP)
  set(_velmar_page ${PROJECT_SOURCE_DIR}/packaging/Velmar.1)
  add_custom_command(OUTPUT ${VELMAR_MAN_DIR}/Velmar.1.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VELMAR_MAN_DIR}
    COMMAND ${VELMAR_GZIP} -9n -c ${_velmar_page} > ${VELMAR_MAN_DIR}/Velmar.1.gz
    DEPENDS ${_velmar_page}
    COMMENT "Man page of Velmar")
  add_custom_target(man-Velmar ALL DEPENDS ${VELMAR_MAN_DIR}/Velmar.1.gz)
  install(FILES ${VELMAR_MAN_DIR}/Velmar.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# bash completion: one script knows every tool; bash-completion loads it by
# the name of the command being completed.
if(NOT WIN32)
  set(_completed can-frame-player sim-host read-driving-inputs record-sample record-plot)
  if(TARGET velmar-relay)
    list(APPEND _completed velmar-relay)
  endif()
  foreach(program ${_completed})
    install(FILES ${PROJECT_SOURCE_DIR}/tools/man-and-completion/velmar-tools.bash
            DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
  endforeach()
endif()
