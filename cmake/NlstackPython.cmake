# Finds what the Python package builds from: an interpreter that imports
# NumPy, its headers (python3-dev) and pybind11 (pybind11-dev). The first
# python3 on PATH may be another interpreter without NumPy (a pyenv one), so
# each candidate is asked in turn: NLSTACK_PYTHON if set (cache variable or
# environment), else python3 on PATH, then /usr/bin/python3. Sets
# NLSTACK_PYTHON_FOUND and says which interpreter it took.
set(NLSTACK_PYTHON "" CACHE FILEPATH
    "Python interpreter for the nlstack package (it must import numpy); empty: search")
set(NLSTACK_PYTHON_FOUND OFF)

set(requested "${NLSTACK_PYTHON}")
if(NOT requested AND DEFINED ENV{NLSTACK_PYTHON})
  set(requested "$ENV{NLSTACK_PYTHON}")
endif()
if(requested)
  set(candidates ${requested})
else()
  find_program(path_python3 python3 NO_CACHE)
  set(candidates ${path_python3} /usr/bin/python3)
  list(REMOVE_DUPLICATES candidates)
endif()

set(chosen "")
foreach(candidate IN LISTS candidates)
  if(NOT candidate OR NOT EXISTS ${candidate})
    continue()
  endif()
  execute_process(COMMAND ${candidate} -c "import numpy, sysconfig; print(sysconfig.get_paths()['include'])"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE include_dir ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(STATUS "nlstack: ${candidate} cannot import numpy, not used for the Python package")
    continue()
  endif()
  if(NOT EXISTS ${include_dir}/Python.h)
    message(STATUS "nlstack: ${candidate} has no Python.h (python3-dev), not used for the Python package")
    continue()
  endif()
  set(chosen ${candidate})
  break()
endforeach()

if(chosen)
  set(Python3_EXECUTABLE ${chosen} CACHE FILEPATH "" FORCE)
  find_package(Python3 COMPONENTS Interpreter Development.Module NumPy QUIET)
  find_package(pybind11 CONFIG QUIET)
  if(Python3_FOUND AND Python3_NumPy_FOUND AND pybind11_FOUND)
    set(NLSTACK_PYTHON_FOUND ON)
    message(STATUS "nlstack: Python package for ${chosen} (Python ${Python3_VERSION}, NumPy ${Python3_NumPy_VERSION}, pybind11 ${pybind11_VERSION})")
  elseif(NOT pybind11_FOUND)
    message(STATUS "nlstack: pybind11 not found (pybind11-dev), the Python package is skipped")
  else()
    message(STATUS "nlstack: ${chosen}: Python development files or NumPy not found, the Python package is skipped")
  endif()
else()
  message(STATUS "nlstack: no Python interpreter with NumPy and Python.h (tried: ${candidates}), the Python package is skipped")
endif()
