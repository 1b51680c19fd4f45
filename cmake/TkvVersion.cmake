# The suite's version stamp: the release version every deliverable carries, readable outside the
# system (readelf -n, verstamp).
#
# On Windows each file carried a version resource; here it is an ELF note section of its own,
# ".note.tkv.version", allocated and so in a PT_NOTE segment, kept by strip and --gc-sections.
# Its notes have the owner "TKV":
#   type 1  the fixed part: 13 little-endian 32-bit values in the version block's order
#           (signature, structure version, file version high and low, product version high and
#           low, flags mask, flags, file OS, file type, file subtype, date high and low);
#   type 2  the string table: its name "040904B0", then key and value pairs, each NUL-terminated;
#   type 3  the translation: language and code page, little-endian 16-bit values.
# The note is written in assembler, so no compiler instrumentation (the address sanitizer pads
# globals) can change its bytes: they are the same in every build.
#
# The version numbers come from the top-level project() version (major.minor.patch.tweak); the
# texts are defined here and nowhere else.

set(TKV_VERSION_NOTE_SECTION ".note.tkv.version")
set(TKV_VERSION_NOTE_OWNER "TKV")
set(TKV_VERSION_STRING_TABLE "040904B0")
set(TKV_VERSION_LANGUAGE 0x0409)
set(TKV_VERSION_CODE_PAGE 0x04B0)

# The fixed part's numbers. File OS 4 and file type 1 are the values release tools read.
set(TKV_VERSION_FILE_OS 4)
set(TKV_VERSION_FILE_TYPE 1)
set(TKV_VERSION_FILE_SUBTYPE 0)

# The version strings have three parts: major.minor.tweak.
set(TKV_VERSION_TEXT "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_TWEAK}")
set(TKV_VERSION_PRODUCT_NAME "Diagnostics Version")
set(TKV_VERSION_COMPANY_NAME "TKV Suite developers")
set(TKV_VERSION_LEGAL_COPYRIGHT "Copyright (C) the TKV Suite developers")
set(TKV_VERSION_COMMENTS "Field-service diagnostic suite for the networked copier")

# The version program's own entries (verstamp/ sets them on WFL_VER32).
set(TKV_VERSION_PROGRAM_DESCRIPTION "Stores Version information  for Diagnostics ReleaseFile Set")
set(TKV_VERSION_PROGRAM_ORIGINAL_FILENAME "WFL_VER32.dll")

# Every deliverable stamped so far, in stamping order (a global property: read by the manifest).
set_property(GLOBAL PROPERTY TKV_STAMPED_TARGETS "")

# _tkv_le32(OUT VALUE): VALUE as the assembler's four little-endian bytes.
function(_tkv_le32 out value)
  set(bytes "")
  foreach(shift 0 8 16 24)
    math(EXPR b "(${value} >> ${shift}) & 0xFF" OUTPUT_FORMAT HEXADECIMAL)
    list(APPEND bytes ${b})
  endforeach()
  list(JOIN bytes "," joined)
  set(${out} ".byte ${joined}" PARENT_SCOPE)
endfunction()

# _tkv_asm_string(OUT TEXT): TEXT as an assembler string literal inside a C string literal.
function(_tkv_asm_string out text)
  if(text MATCHES "[\\\\\"\n]")
    message(FATAL_ERROR "version text with a backslash, quote or newline: ${text}")
  endif()
  set(${out} "\\\"${text}\\\"" PARENT_SCOPE)
endfunction()

# _tkv_note(OUT TYPE BODY): one note of our owner; BODY is its description in assembler lines.
function(_tkv_note out type body)
  set(${out} "\".balign 4\\n\"
\".long 2f - 1f\\n\"
\".long 4f - 3f\\n\"
\".long ${type}\\n\"
\"1: .asciz \\\"${TKV_VERSION_NOTE_OWNER}\\\"\\n\"
\"2: .balign 4\\n\"
\"3:\\n\"
${body}\"4: .balign 4\\n\"
" PARENT_SCOPE)
endfunction()

# tkv_version_stamp(TARGET): TARGET carries the version stamp, with its own base name as
# InternalName and its file name as OriginalFilename (a shared library's: the unversioned name
# it is loaded by). The target properties
# TKV_VERSION_DESCRIPTION (a FileDescription entry) and TKV_VERSION_ORIGINAL_FILENAME (instead of
# the file name), when set, give the entries of that one file.
function(tkv_version_stamp target)
  math(EXPR file_ms "(${PROJECT_VERSION_MAJOR} << 16) | ${PROJECT_VERSION_MINOR}")
  math(EXPR file_ls "(${PROJECT_VERSION_PATCH} << 16) | ${PROJECT_VERSION_TWEAK}")
  set(fixed "")
  foreach(v 0xFEEF04BD 0x00010000 ${file_ms} ${file_ls} ${file_ms} ${file_ls} 0 0
      ${TKV_VERSION_FILE_OS} ${TKV_VERSION_FILE_TYPE} ${TKV_VERSION_FILE_SUBTYPE} 0 0)
    _tkv_le32(line ${v})
    string(APPEND fixed "\"${line}\\n\"\n")
  endforeach()

  get_target_property(description ${target} TKV_VERSION_DESCRIPTION)
  get_target_property(original ${target} TKV_VERSION_ORIGINAL_FILENAME)
  get_target_property(type ${target} TYPE)
  if(NOT original AND type STREQUAL "SHARED_LIBRARY")
    # The name programs load it by (libX.so), not its versioned file's.
    set(original "$<TARGET_LINKER_FILE_NAME:${target}>")
  elseif(NOT original)
    set(original "$<TARGET_FILE_NAME:${target}>")
  endif()
  set(pairs "CompanyName" "${TKV_VERSION_COMPANY_NAME}")
  if(description)
    list(APPEND pairs "FileDescription" "${description}")
  endif()
  list(APPEND pairs
    "FileVersion" "${TKV_VERSION_TEXT}"
    "InternalName" "$<TARGET_FILE_BASE_NAME:${target}>"
    "LegalCopyright" "${TKV_VERSION_LEGAL_COPYRIGHT}"
    "OriginalFilename" "${original}"
    "ProductName" "${TKV_VERSION_PRODUCT_NAME}"
    "ProductVersion" "${TKV_VERSION_TEXT}"
    "Comments" "${TKV_VERSION_COMMENTS}")
  _tkv_asm_string(s "${TKV_VERSION_STRING_TABLE}")
  set(strings "\".asciz ${s}\\n\"\n")
  foreach(text IN LISTS pairs)
    _tkv_asm_string(s "${text}")
    string(APPEND strings "\".asciz ${s}\\n\"\n")
  endforeach()

  math(EXPR translation "(${TKV_VERSION_CODE_PAGE} << 16) | ${TKV_VERSION_LANGUAGE}")
  _tkv_le32(line ${translation})

  _tkv_note(note1 1 "${fixed}")
  _tkv_note(note2 2 "${strings}")
  _tkv_note(note3 3 "\"${line}\\n\"\n")
  set(source ${PROJECT_BINARY_DIR}/version-stamps/${target}.c)
  file(GENERATE OUTPUT ${source} CONTENT
"/* The version stamp of ${target}, written by tkv_version_stamp (cmake/TkvVersion.cmake). */
__asm__(
\".pushsection ${TKV_VERSION_NOTE_SECTION}, \\\"a\\\", %note\\n\"
${note1}${note2}${note3}\".popsection\\n\");
")
  target_sources(${target} PRIVATE ${source})
  set_property(GLOBAL APPEND PROPERTY TKV_STAMPED_TARGETS ${target})
endfunction()

# tkv_stamp_deliverables(MANIFEST file [CHECKED_BY test] TARGETS names...): stamps each of the
# named targets that exists in this build (one not built yet is skipped, and stamped once it
# lands), then writes the manifest: one line per stamped target, its name and its file, a tab
# between. The test that reads the manifest, when it exists, is built after every stamped target.
function(tkv_stamp_deliverables)
  cmake_parse_arguments(S "" "MANIFEST;CHECKED_BY" "TARGETS" ${ARGN})
  foreach(target IN LISTS S_TARGETS)
    if(TARGET ${target})
      tkv_version_stamp(${target})
    endif()
  endforeach()
  get_property(stamped GLOBAL PROPERTY TKV_STAMPED_TARGETS)
  set(lines "")
  foreach(target IN LISTS stamped)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "SHARED_LIBRARY")
      string(APPEND lines "${target}\t$<TARGET_LINKER_FILE:${target}>\n")
    else()
      string(APPEND lines "${target}\t$<TARGET_FILE:${target}>\n")
    endif()
  endforeach()
  file(GENERATE OUTPUT ${S_MANIFEST} CONTENT "${lines}")
  if(S_CHECKED_BY AND stamped)
    if(TARGET ${S_CHECKED_BY})
      add_dependencies(${S_CHECKED_BY} ${stamped})
    endif()
  endif()
endfunction()
