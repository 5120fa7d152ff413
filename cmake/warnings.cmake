# The warnings every target of ours is built with. Whether they are errors is the build's choice:
# the presets (and so ./dev) set CMAKE_COMPILE_WARNING_AS_ERROR.
function(corvana_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wno-missing-field-initializers>)
endfunction()

# -Werror for the compilers that custom commands call directly (the kernel driver, the fuzzer).
if(CMAKE_COMPILE_WARNING_AS_ERROR)
  set(CORVANA_WERROR -Werror)
else()
  set(CORVANA_WERROR "")
endif()

# processorArchitecture for a manifest's Common Controls dependency: x86 for the shipped 32-bit
# programs, any for the x86_64 test builds.
function(corvana_manifest_arch out)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(${out} x86 PARENT_SCOPE)
  else()
    set(${out} "*" PARENT_SCOPE)
  endif()
endfunction()
