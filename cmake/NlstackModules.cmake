# Each module builds for every host found: Octave (.mex, all in one folder a
# script can addpath) and MATLAB (matlab_add_mex). The embedded test host links
# the module libraries directly (tests/); the tests' stand-in MATLAB loads
# modules linked as the MATLAB ones are (tests/matlab/).
#
# Which modules there are is MODULES's alone (see its opening lines):
# NLSTACK_MODULES lists their names in its order, NLSTACK_MODULE_FOLDERS the
# folders of their code once each, NLSTACK_MODULE_LIBRARIES those folders'
# libraries, and NLSTACK_MODULE_FOLDER_<name> a module's folder.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/MODULES)
file(STRINGS ${CMAKE_SOURCE_DIR}/MODULES nlstack_module_lines REGEX "^[^#]*[^# \t]")
set(NLSTACK_MODULES)
set(NLSTACK_MODULE_FOLDERS)
foreach(line IN LISTS nlstack_module_lines)
  if(NOT line MATCHES "^([a-z][a-z0-9_]*)[ \t]+([a-z][a-z0-9_]*)[ \t]+[^ \t]")
    message(FATAL_ERROR "MODULES: not a name, a folder and an index section: '${line}'")
  endif()
  list(APPEND NLSTACK_MODULES ${CMAKE_MATCH_1})
  list(APPEND NLSTACK_MODULE_FOLDERS ${CMAKE_MATCH_2})
  set(NLSTACK_MODULE_FOLDER_${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
endforeach()
list(REMOVE_DUPLICATES NLSTACK_MODULE_FOLDERS)
list(TRANSFORM NLSTACK_MODULE_FOLDERS PREPEND nlstack_ OUTPUT_VARIABLE NLSTACK_MODULE_LIBRARIES)

set(NLSTACK_OCTAVE_DIR ${CMAKE_BINARY_DIR}/octave)
set(NLSTACK_STANDIN_DIR ${CMAKE_BINARY_DIR}/matlab-standin)

if(NLSTACK_BUILD_OCTAVE)
  find_program(NLSTACK_MKOCTFILE mkoctfile)
  if(NLSTACK_MKOCTFILE)
    execute_process(COMMAND ${NLSTACK_MKOCTFILE} -p OCTINCLUDEDIR OUTPUT_VARIABLE oct_include OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${NLSTACK_MKOCTFILE} -p OCTLIBDIR OUTPUT_VARIABLE oct_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
    find_program(NLSTACK_OCTAVE_CLI octave-cli)
    # Octave's own MEX flags add -fopenmp; we do not: the modules use std::thread.
    add_library(nlstack_octave_bridge OBJECT ${CMAKE_SOURCE_DIR}/host/octave_bridge.cpp)
    target_include_directories(nlstack_octave_bridge PRIVATE ${oct_include}/.. ${oct_include} ${CMAKE_SOURCE_DIR})
    set(NLSTACK_OCTAVE_LIBDIR ${oct_libdir})
    message(STATUS "nlstack: Octave modules go to ${NLSTACK_OCTAVE_DIR}")
  else()
    message(STATUS "nlstack: mkoctfile not found, the Octave build is skipped")
    set(NLSTACK_BUILD_OCTAVE OFF)
  endif()
endif()

# The MATLAB link below is GNU ld's (--exclude-libs, a static libstdc++ with
# the shared libgcc_s, glibc's x86-64 symbol versions), and the libmx names it
# binds are those of MATLAB's Linux releases, all x86-64: elsewhere the rest
# builds without it.
if(NLSTACK_BUILD_MATLAB AND NOT (CMAKE_SYSTEM_NAME STREQUAL "Linux" AND NLSTACK_X86_64))
  message(STATUS "nlstack: the MATLAB build is offered on x86-64 Linux only (its link is GNU ld's, for glibc), "
                 "skipped on ${CMAKE_SYSTEM_NAME} ${CMAKE_SYSTEM_PROCESSOR}")
  set(NLSTACK_BUILD_MATLAB OFF)
endif()
if(NLSTACK_BUILD_MATLAB)
  find_package(Matlab QUIET COMPONENTS MX_LIBRARY)
  if(Matlab_FOUND)
    message(STATUS "nlstack: MATLAB found at ${Matlab_ROOT_DIR}, building its modules")
  else()
    message(STATUS "nlstack: MATLAB not found, the MATLAB build is skipped")
    set(NLSTACK_BUILD_MATLAB OFF)
  endif()
endif()

# nlstack_version.m beside the modules of each host.
set(nlstack_version_template ${CMAKE_SOURCE_DIR}/packaging/nlstack_version.m.in)
set(NLSTACK_VERSION ${PROJECT_VERSION})
# The helper functions in functions/ ship beside the modules too.
file(GLOB nlstack_functions CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/functions/*.m)
if(NLSTACK_BUILD_OCTAVE)
  configure_file(${nlstack_version_template} ${NLSTACK_OCTAVE_DIR}/nlstack_version.m @ONLY)
  foreach(helper IN LISTS nlstack_functions)
    get_filename_component(helper_name ${helper} NAME)
    configure_file(${helper} ${NLSTACK_OCTAVE_DIR}/${helper_name} COPYONLY)
  endforeach()
endif()
if(NLSTACK_BUILD_MATLAB)
  configure_file(${nlstack_version_template} ${CMAKE_BINARY_DIR}/matlab/nlstack_version.m @ONLY)
  foreach(helper IN LISTS nlstack_functions)
    get_filename_component(helper_name ${helper} NAME)
    configure_file(${helper} ${CMAKE_BINARY_DIR}/matlab/${helper_name} COPYONLY)
  endforeach()
endif()

# The MATLAB link: the versioned names of libmx (host/matlab_bridge.cpp),
# every symbol resolved when linking, and a C++ runtime of the module's own.
# MATLAB loads its own, older libstdc++.so.6 before any MEX file, so the
# module takes libstdc++ statically and keeps its symbols inside
# (--exclude-libs); the unwinder stays the shared libgcc_s, the one MATLAB's
# own errors unwind through our frames with. The caller adds
# host/module_export.cpp and links the module's library (with the plain
# signature, which matlab_add_mex uses).
# The module loads on glibc 2.28 and later, whatever glibc builds it
# (host/matlab_glibc_floor.cpp, whose calls the options file names).
function(nlstack_matlab_link target entry)
  set(floor_options ${CMAKE_SOURCE_DIR}/host/matlab_glibc_floor.options)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/host/matlab_bridge.cpp
                 ${CMAKE_SOURCE_DIR}/host/matlab_glibc_floor.cpp)
  target_compile_definitions(${target} PRIVATE NLSTACK_MODULE_ENTRY=${entry})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_options(${target} PRIVATE -Wl,--no-undefined -static-libstdc++ -Wl,--exclude-libs,ALL
                      -Wl,@${floor_options} LINKER:--push-state,--no-as-needed -l:libpthread.so.0 LINKER:--pop-state)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${floor_options})
endfunction()

# Every module of MODULES, once its folder's library exists.
function(nlstack_add_listed_modules)
  foreach(name IN LISTS NLSTACK_MODULES)
    nlstack_add_module(${name} ${name}Entry nlstack_${NLSTACK_MODULE_FOLDER_${name}})
  endforeach()
endfunction()

function(nlstack_add_module name entry library)
  if(NLSTACK_BUILD_OCTAVE)
    add_library(${name}_octave MODULE ${CMAKE_SOURCE_DIR}/host/module_export.cpp $<TARGET_OBJECTS:nlstack_octave_bridge>)
    target_compile_definitions(${name}_octave PRIVATE NLSTACK_MODULE_ENTRY=${entry})
    target_include_directories(${name}_octave PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_directories(${name}_octave PRIVATE ${NLSTACK_OCTAVE_LIBDIR})
    target_link_libraries(${name}_octave PRIVATE ${library} octinterp octave)
    target_link_options(${name}_octave PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic)
    set_target_properties(${name}_octave PROPERTIES PREFIX "" SUFFIX ".mex" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${NLSTACK_OCTAVE_DIR})
    # Both hosts show a MEX module's help from the .m file beside it.
    configure_file(${CMAKE_SOURCE_DIR}/help/${name}.m ${NLSTACK_OCTAVE_DIR}/${name}.m COPYONLY)
  endif()
  if(NLSTACK_BUILD_MATLAB)
    # R2017b: the API whose names host/matlab_bridge.cpp maps (64-bit sizes,
    # separate complex data), whatever matlab_add_mex's default becomes.
    matlab_add_mex(NAME ${name}_matlab MODULE SRC ${CMAKE_SOURCE_DIR}/host/module_export.cpp
                   OUTPUT_NAME ${name} LINK_TO ${library} R2017b)
    nlstack_matlab_link(${name}_matlab ${entry})
    set_target_properties(${name}_matlab PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/matlab)
    configure_file(${CMAKE_SOURCE_DIR}/help/${name}.m ${CMAKE_BINARY_DIR}/matlab/${name}.m COPYONLY)
  endif()
  if(NLSTACK_BUILD_MATLAB_STANDIN)
    # Linked against the stand-in libmx and libmex, loaded by the tests as
    # MATLAB loads a MEX file: with both libraries already in the process.
    add_library(${name}_standin MODULE ${CMAKE_SOURCE_DIR}/host/module_export.cpp)
    nlstack_matlab_link(${name}_standin ${entry})
    target_link_libraries(${name}_standin ${library} nlstack_standin_mx nlstack_standin_mex)
    set_target_properties(${name}_standin PROPERTIES PREFIX "" SUFFIX ".mexa64" OUTPUT_NAME ${name}
                          LIBRARY_OUTPUT_DIRECTORY ${NLSTACK_STANDIN_DIR} SKIP_BUILD_RPATH ON)
    set_property(GLOBAL APPEND PROPERTY NLSTACK_STANDIN_MODULES ${name}_standin)
  endif()
endfunction()
