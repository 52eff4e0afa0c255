# Include trees per layer. Sources name headers as "util/files.h" or "gui/form1.h"; if a target
# exported all of src/, a core file could include a gui header and still build. Each layer gets
# instead a folder of symbolic links in the build tree holding only its own folders, and a target
# sees only the trees of its own layer and of those below it.
set(TARVIK_LAYERS_DIR ${PROJECT_BINARY_DIR}/layers)

# tarvik_layer_tree(<layer> <src folder>...): <build>/layers/<layer>/<folder> -> src/<folder>.
function(tarvik_layer_tree layer)
  file(MAKE_DIRECTORY ${TARVIK_LAYERS_DIR}/${layer})
  foreach(folder IN LISTS ARGN)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${TARVIK_LAYERS_DIR}/${layer}/${folder}
         RESULT failed SYMBOLIC)
    if(failed)
      message(FATAL_ERROR "Cannot link ${TARVIK_LAYERS_DIR}/${layer}/${folder}: ${failed}")
    endif()
  endforeach()
endfunction()

set(TARVIK_CORE_FOLDERS util imaging settings cutting sticking)
tarvik_layer_tree(core ${TARVIK_CORE_FOLDERS})
tarvik_layer_tree(gui gui)
tarvik_layer_tree(cli cli)

# tarvik_add_layer_test(<name> TARGET <target> FOLDERS <src folder>... REFUSED <header>...
#                       FOUND <header>...): a test that compiles a one-line source in every
# folder of the layer with <target>'s include folders and definitions; each REFUSED header must
# not be found there, and the FOUND ones (the control) must compile.
function(tarvik_add_layer_test name)
  cmake_parse_arguments(L "" "TARGET" "FOLDERS;REFUSED;FOUND" ${ARGN})
  list(TRANSFORM L_FOLDERS PREPEND ${PROJECT_SOURCE_DIR}/src/)
  # "|" joins lists that must pass through the test command as one argument.
  set(property "$<TARGET_PROPERTY:${L_TARGET},INCLUDE_DIRECTORIES>")
  set(includes "$<$<BOOL:${property}>:-I$<JOIN:${property},|-I>>")
  set(property "$<TARGET_PROPERTY:${L_TARGET},COMPILE_DEFINITIONS>")
  set(definitions "$<$<BOOL:${property}>:-D$<JOIN:${property},|-D>>")
  list(JOIN L_FOLDERS "|" folders)
  list(JOIN L_REFUSED "|" refused)
  list(JOIN L_FOUND "|" found)
  list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES "|" implicit)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND}
      -DCXX=${CMAKE_CXX_COMPILER}
      "-DFLAGS=-std=c++${CMAKE_CXX_STANDARD}|${includes}|${definitions}"
      "-DFOLDERS=${folders}" "-DREFUSED=${refused}" "-DFOUND=${found}"
      "-DIMPLICIT=${implicit}" -DPROBE=${name}.cpp
      -P ${PROJECT_SOURCE_DIR}/cmake/TarvikLayerCheck.cmake)
endfunction()
