# The AVX-512 kernels emulated for the tests (tests/emulated): their own
# sources compiled a second time over SIMD Everywhere's native aliases, on top
# of AVX2, under names of their own, into a test-only library. The modules
# and their libraries never link it. Only on x86-64 with SIMDe's headers
# (Debian: libsimde-dev); elsewhere the tests run the real levels alone.
function(nlstack_add_emulated_avx512)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    return()
  endif()
  find_path(NLSTACK_SIMDE_INCLUDE_DIR simde/x86/avx512.h)
  if(NOT NLSTACK_SIMDE_INCLUDE_DIR)
    message(STATUS "nlstack: SIMDe not found, the tests skip the emulated AVX-512 kernels")
    return()
  endif()
  set(dir ${CMAKE_SOURCE_DIR}/tests/emulated)
  add_library(nlstack_emulated_avx512 STATIC ${dir}/emulated_kernels.cpp ${dir}/neighbour_kernel_avx512_emulated.cpp
                                             ${dir}/clamped_window_avx512_emulated.cpp
                                             ${dir}/stack_convolve_kernels_avx512_emulated.cpp
                                             ${dir}/stack_filter_grad_kernels_avx512_emulated.cpp
                                             ${dir}/nlmeans_kernels_avx512_emulated.cpp
                                             ${dir}/bm3d_kernels_avx512_emulated.cpp)
  target_include_directories(nlstack_emulated_avx512 PUBLIC ${CMAKE_SOURCE_DIR})
  target_include_directories(nlstack_emulated_avx512 SYSTEM PRIVATE ${NLSTACK_SIMDE_INCLUDE_DIR})
  target_link_libraries(nlstack_emulated_avx512 PUBLIC nlstack_matching nlstack_stackconv nlstack_nlmeans nlstack_bm3d)
  # The emulated vectors are passed by value between internal functions.
  set_source_files_properties(${dir}/neighbour_kernel_avx512_emulated.cpp ${dir}/clamped_window_avx512_emulated.cpp
                              ${dir}/stack_convolve_kernels_avx512_emulated.cpp
                              ${dir}/stack_filter_grad_kernels_avx512_emulated.cpp
                              ${dir}/nlmeans_kernels_avx512_emulated.cpp
                              ${dir}/bm3d_kernels_avx512_emulated.cpp PROPERTIES COMPILE_OPTIONS "${NLSTACK_AVX2_FLAGS};-Wno-psabi")
  target_compile_definitions(nlstack_emulated_avx512 INTERFACE NLSTACK_HAVE_EMULATED_AVX512=1)
  set(NLSTACK_EMULATED_AVX512_TARGET nlstack_emulated_avx512 PARENT_SCOPE)
endfunction()
