# tkv_program(TARGET): a program of the suite. Every program builds into the build tree's one
# program folder, bin/, so the setup file's relative command lines find each other there.
function(tkv_program target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
endfunction()
