# Builds for hardening; both are off in the normal build.
#  NORVIK_FUZZ      libFuzzer targets under tests/fuzz (clang only); every
#                   library gets coverage instrumentation, ASan and UBSan.
#  NORVIK_SANITIZE  the whole program and its tests with ASan and UBSan.
option(NORVIK_FUZZ "Build the libFuzzer targets (needs clang)" OFF)
option(NORVIK_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

if(NORVIK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NORVIK_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

if(NORVIK_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
