# Warnings are errors everywhere.
function(corvana_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor -Wno-missing-field-initializers>)
endfunction()

# processorArchitecture for a manifest's Common Controls dependency: x86 for the shipped 32-bit
# programs, any for the x86_64 test builds.
function(corvana_manifest_arch out)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(${out} x86 PARENT_SCOPE)
  else()
    set(${out} "*" PARENT_SCOPE)
  endif()
endfunction()
