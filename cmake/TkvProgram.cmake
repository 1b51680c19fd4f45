# tkv_program(TARGET): a program of the suite. Every program builds into the build tree's one
# program folder, bin/, so the setup file's relative command lines find each other there.
function(tkv_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()

# tkv_library_exports(CXX_API names... C_API names...): each shared library named links with the
# version script that keeps names it must not export out of its dynamic symbols: the C++
# library's for a library with a C++ interface (cmake/TkvShared.map), every C++ name for one
# whose interface is C functions (cmake/TkvCApi.map).
function(tkv_library_exports)
  cmake_parse_arguments(E "" "" "CXX_API;C_API" ${ARGN})
  foreach(kind CXX_API C_API)
    if(kind STREQUAL CXX_API)
      set(map ${PROJECT_SOURCE_DIR}/cmake/TkvShared.map)
    else()
      set(map ${PROJECT_SOURCE_DIR}/cmake/TkvCApi.map)
    endif()
    foreach(target IN LISTS E_${kind})
      target_link_options(${target} PRIVATE "LINKER:--version-script=${map}")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
    endforeach()
  endforeach()
endfunction()

# tkv_never_unloaded(targets...): each shared library named stays mapped for its process's life
# once loaded: a dlclose leaves it, and the libraries it brought in, as they are, and a later
# dlopen finds it so.
function(tkv_never_unloaded)
  foreach(target IN LISTS ARGN)
    target_link_options(${target} PRIVATE "LINKER:-z,nodelete")
  endforeach()
endfunction()
