# Prepares the writable run directory of the demo: a copy of the demo
# configuration (files the server has written back are kept) and the
# location file beside the program that points the server at it.
#   cmake -DSOURCE=<demo config> -DRUN_DIR=<run directory> -DPROGRAM_DIR=<bin> -P demo_rundir.cmake
file(MAKE_DIRECTORY "${RUN_DIR}")
file(GLOB_RECURSE files RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(f IN LISTS files)
  if(NOT EXISTS "${RUN_DIR}/${f}")
    get_filename_component(dir "${RUN_DIR}/${f}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${SOURCE}/${f}" "${RUN_DIR}/${f}")
  endif()
endforeach()
set(location "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<QvUaConfigLocation>\n  <Location>${RUN_DIR}</Location>\n</QvUaConfigLocation>\n")
set(location_file "${PROGRAM_DIR}/QvUaConfigLocation.xml")
set(old "")
if(EXISTS "${location_file}")
  file(READ "${location_file}" old)
endif()
if(NOT old STREQUAL location)
  file(WRITE "${location_file}" "${location}")
endif()
