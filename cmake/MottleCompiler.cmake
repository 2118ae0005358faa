# Compiler settings shared by every target of ours, through the interface target mottle_options.
# Compiler settings shared by every target.
add_library(mottle_options INTERFACE)
# Noise must be the same on every machine: never fuse a multiply and an add. MSVC does not fuse
# under /fp:precise unless asked to with /fp:contract.
if(MSVC)
  target_compile_options(mottle_options INTERFACE /W4 /permissive- /fp:precise)
  if(MOTTLE_WERROR)
    target_compile_options(mottle_options INTERFACE /WX)
  endif()
elseif(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang|IntelLLVM")
  target_compile_options(mottle_options INTERFACE -Wall -Wextra -Wpedantic -ffp-contract=off)
  if(MOTTLE_WERROR)
    target_compile_options(mottle_options INTERFACE -Werror)
  endif()
else()
  message(WARNING "${CMAKE_CXX_COMPILER_ID}: no flags known to keep multiplies and adds unfused")
endif()
# Shadowed names and narrowing conversions are warnings (errors in CI) for every target of ours.
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang|IntelLLVM" AND NOT MSVC)
  target_compile_options(mottle_options INTERFACE -Wshadow -Wconversion)
  # GCC's -Wconversion leaves out changes of sign in C++, Clang's takes them in: keep the set the
  # same under both compilers, as the fuzz and cross builds use Clang and GCC alike.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(mottle_options INTERFACE -Wno-sign-conversion)
  endif()
endif()
if(MOTTLE_SANITIZE)
  if(MSVC)
    target_compile_options(mottle_options INTERFACE /fsanitize=address)
  elseif(MINGW)
    message(FATAL_ERROR "MOTTLE_SANITIZE: MinGW has no address sanitizer")
  else()
    # GCC's undefined group leaves out float-to-int conversions that overflow, Clang's takes
    # them in; named here, both compilers check them.
    target_compile_options(mottle_options INTERFACE
                           -fsanitize=address,undefined,float-cast-overflow
                           -fno-sanitize-recover=undefined,float-cast-overflow
                           -fno-omit-frame-pointer)
    target_link_options(mottle_options INTERFACE -fsanitize=address,undefined,float-cast-overflow)
  endif()
endif()
if(MOTTLE_TSAN)
  if(MOTTLE_SANITIZE OR MSVC OR MINGW)
    message(FATAL_ERROR "MOTTLE_TSAN: needs GCC or Clang on Linux, without MOTTLE_SANITIZE")
  endif()
  target_compile_options(mottle_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(mottle_options INTERFACE -fsanitize=thread)
endif()
if(MINGW)
  # The DLL and the test programs carry their own C++ runtime and thread library, so they need no
  # MinGW DLL beside them. Applies to every target below, googletest's included.
  add_link_options(-static -static-libgcc -static-libstdc++)
  # Win64 keeps the stack 16-byte aligned, but GCC may still spill 32-byte AVX values to it with
  # aligned moves, which fault. The assembler can turn every aligned vector move into its
  # unaligned twin, which costs nothing on aligned data.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag("-Wa,-muse-unaligned-vector-move" MOTTLE_HAVE_UNALIGNED_MOVES)
  if(MOTTLE_HAVE_UNALIGNED_MOVES)
    target_compile_options(mottle_options INTERFACE "-Wa,-muse-unaligned-vector-move")
  endif()
endif()

