# Helpers of the libFuzzer targets (a clang tree with -DTKV_FUZZ=ON, as scripts/fuzz.sh makes).
# TKV_FUZZ_COVERAGE: the flags of code a target drives, compiled with coverage for the fuzzer.
set(TKV_FUZZ_COVERAGE -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# tkv_fuzz_seeds(TARGET SEEDS): SEEDS is a program of the tests' own inputs that writes TARGET's
# seed corpus into the folder it is given; the corpus is written (again) whenever SEEDS changes.
function(tkv_fuzz_seeds target seeds)
  add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/corpus.stamp
    COMMAND ${seeds} ${CMAKE_CURRENT_BINARY_DIR}/corpus
    COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_CURRENT_BINARY_DIR}/corpus.stamp
    DEPENDS ${seeds}
    COMMENT "The seed corpus of ${target}")
  add_custom_target(${target}_corpus ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/corpus.stamp)
  add_dependencies(${target} ${target}_corpus)
endfunction()

# tkv_fuzz_target(NAME SOURCES...): a libFuzzer program, its own sources compiled with coverage.
function(tkv_fuzz_target name)
  add_executable(${name} ${ARGN})
  target_compile_options(${name} PRIVATE ${TKV_FUZZ_COVERAGE})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
endfunction()
