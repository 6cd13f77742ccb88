# One static library per folder: every .cpp of the folder but main.cpp.
#   rom_library(<name> <folder> [SHARED_OBJECTS] [SOURCES <file>...] [EXCLUDE <file>...]
#               LINK <library>...)
# SHARED_OBJECTS: the library's objects also go into the shared librompoint,
# so they are position-independent with hidden symbols (the public interface
# alone is exported there). SOURCES: only these files of the folder; EXCLUDE:
# all but these (a part of the folder that is a library of its own).
function(rom_library name folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SHARED_OBJECTS" "" "LINK;SOURCES;EXCLUDE")
  if(arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "rom_library(${name}): unknown arguments ${arg_UNPARSED_ARGUMENTS}")
  endif()
  if(arg_SOURCES)
    list(TRANSFORM arg_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/${folder}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${folder}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
    if(arg_EXCLUDE)
      list(TRANSFORM arg_EXCLUDE PREPEND ${PROJECT_SOURCE_DIR}/${folder}/)
      list(REMOVE_ITEM srcs ${arg_EXCLUDE})
    endif()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${arg_LINK})
  if(arg_SHARED_OBJECTS)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  endif()
endfunction()

# A program: its folder's main.cpp on the library of the folder's option
# parsing (<program>_cli, which the tests link too).
#   rom_program(<program> LINK <library>...)
function(rom_program program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK")
  rom_library(${program}_cli ${program} LINK ${arg_LINK})
  add_executable(${program} ${PROJECT_SOURCE_DIR}/${program}/main.cpp)
  target_link_libraries(${program} PRIVATE ${program}_cli)
endfunction()
