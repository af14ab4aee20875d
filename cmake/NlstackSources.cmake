# nlstack_glob_library(target dir): a static library of every .cpp in dir.
# Files named *_avx2.cpp and *_avx512.cpp hold the vector kernels and are the
# only ones compiled for those instruction sets; the runtime dispatch decides
# whether they run. Neither set enables FMA.
set(NLSTACK_AVX2_FLAGS -mavx2)
set(NLSTACK_AVX512_FLAGS -mavx512f -mavx512dq -mavx512bw -mavx512vl)
# clang treats AVX-512F as depending on FMA, so -mno-fma would switch AVX-512
# off again there; -ffp-contract=off already keeps both compilers from fusing.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  list(APPEND NLSTACK_AVX512_FLAGS -mno-fma)
endif()

# The vector kernels are x86-64 code; other processors build the portable
# units alone (the dispatch then knows no other level).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(NLSTACK_X86_64 ON)
else()
  set(NLSTACK_X86_64 OFF)
endif()

function(nlstack_glob_library target dir)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT NLSTACK_X86_64)
    list(FILTER sources EXCLUDE REGEX "_avx(2|512)\\.cpp$")
  endif()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
  foreach(source IN LISTS sources)
    if(source MATCHES "_avx512\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${NLSTACK_AVX512_FLAGS}")
    elseif(source MATCHES "_avx2\\.cpp$")
      set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${NLSTACK_AVX2_FLAGS}")
    endif()
  endforeach()
endfunction()
