# One static library per module; sources are collected from the module folder
# (and its sub-folders) so that adding a file needs no edit here.
function(quillis_add_module name)
  cmake_parse_arguments(M "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE _src CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c
       ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp
       ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  if(NOT _src)
    set(_stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_module.cpp)
    file(WRITE ${_stub} "// ${name}: nothing built yet\n")
    set(_src ${_stub})
  endif()
  add_library(${name} STATIC ${_src})
  # Includes name their module: "ZImage/ZImage.h".
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_definitions(${name} PUBLIC QT_NO_KEYWORDS QT_NO_CAST_FROM_BYTEARRAY)
  target_link_libraries(${name} PUBLIC ${M_DEPS} Qt6::Core OpenMP::OpenMP_CXX Threads::Threads)
  if(M_PRIVATE_DEPS)
    target_link_libraries(${name} PRIVATE ${M_PRIVATE_DEPS})
  endif()
  if(_stub)
    return()
  endif()
  # Sources of a module are compiled a batch at a time (file-local helpers live in
  # namespaces named after their file, so batches do not collide).
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${QUILLIS_UNITY_BUILD}
                        UNITY_BUILD_BATCH_SIZE ${QUILLIS_UNITY_BATCH})
  quillis_precompile_headers(${name} QUILLIS_MODULE_PCH
    <QtCore/QString> <QtCore/QStringList> <QtCore/QObject> <QtCore/QVariant>
    <QtCore/QHash> <QtCore/QList> <QtCore/QByteArray> <vector> <memory> <string>)
endfunction()

# One precompiled header for all modules: the first module builds it, the others
# reuse it (their flags are the same; the definitions in which they differ do not
# occur in these headers). GCC only: it falls back to the headers themselves when a
# precompiled header does not fit, where clang stops with an error.
option(QUILLIS_TEST_PCH_ALL "Test programs precompile every module and system header their files include" ON)
option(QUILLIS_SHARED_PCH "Modules share one precompiled header (GCC)" ON)
function(quillis_precompile_headers target kind)
  get_property(_owner GLOBAL PROPERTY ${kind})
  if(QUILLIS_SHARED_PCH AND _owner AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_precompile_headers(${target} REUSE_FROM ${_owner})
  else()
    target_precompile_headers(${target} PRIVATE ${ARGN})
    set_property(GLOBAL PROPERTY ${kind} ${target})
  endif()
endfunction()

# The tests' threads wait as the program's do: OpenMP's sleep instead of spinning (the
# program sets this policy when it starts), and no idle pool of the linear-algebra
# library, whose spinning threads start with every test program. Spinning waits of one
# test take the cores of the tests running beside it.
set(QUILLIS_TEST_THREAD_ENV "OMP_WAIT_POLICY=set:passive;OPENBLAS_NUM_THREADS=set:1")

# The tests of a module are linked into one GoogleTest program, <module>_tests; each
# tests/<module>/<Name>_test.cpp is still one CTest test, <module>_<Name>_test, that
# runs only the tests written in that file (--quillis_source, see test_main.cpp),
# and still a build target of that name. With QUILLIS_TEST_UNITY, test files are
# compiled a batch at a time (see quillis_test_batches).
function(quillis_add_tests module)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  if(NOT _tests)
    return()
  endif()
  set(_prog ${module}_tests)
  add_executable(${_prog} ${_tests} ${_support})
  target_include_directories(${_prog} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
  target_link_libraries(${_prog} PRIVATE ${module} ${T_DEPS} quillis_test_main)
  # Not shared: Qt's test library defines a folder of each program (QT_TESTCASE_BUILDDIR).
  set(_pch <gtest/gtest.h> <QtCore/QString> <QtCore/QStringList> <QtCore/QObject> <QtCore/QVariant>
    <QtCore/QHash> <QtCore/QList> <QtCore/QByteArray> <QtCore/QFile> <QtCore/QDir>
    <vector> <memory> <string> <cmath> <cstring> <random> <limits> <thread> <atomic> <algorithm>)
  quillis_test_headers(_pch ${_tests})
  if(QUILLIS_TEST_UNITY)
    quillis_test_local_headers(_pch ${_tests})
  endif()
  target_precompile_headers(${_prog} PRIVATE ${_pch})
  quillis_test_options(${_prog})
  quillis_test_support_options(${_support})
  if(QUILLIS_TEST_UNITY)
    quillis_test_batches(${_prog} ${_tests})
    set_source_files_properties(${_support} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  # Two files of one program must not both define a class of the same name outside
  # a namespace: the linker would silently keep one of them. (Classes inside a
  # namespace block, anonymous or named after the file, are fine; closing lines are
  # recognised by their "} // namespace" comment.)
  set(_seen)
  foreach(_t ${_tests})
    file(STRINGS ${_t} _lines REGEX "^(namespace( |$)|} *// *namespace|class [A-Za-z_]|struct [A-Za-z_])")
    set(_depth 0)
    foreach(_l ${_lines})
      if(_l MATCHES "^namespace")
        math(EXPR _depth "${_depth} + 1")
      elseif(_l MATCHES "^} *// *namespace")
        math(EXPR _depth "${_depth} - 1")
      elseif(_depth EQUAL 0 AND _l MATCHES "^(class|struct) ([A-Za-z_][A-Za-z_0-9]*)( |$|:)")
        set(_c ${CMAKE_MATCH_2})
        if(_c IN_LIST _seen)
          message(WARNING "${_t}: class ${_c} is also defined in another ${module} test file; "
                          "put file-local classes in a namespace named after the file")
        endif()
        list(APPEND _seen ${_c})
      endif()
    endforeach()
  endforeach()
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_name ${module}_${_n})
    add_test(NAME ${_name} COMMAND ${_prog} --quillis_source=${_n}.cpp)
    set_tests_properties(${_name} PROPERTIES
      ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen;QT_MEDIA_BACKEND=set:ffmpeg;${QUILLIS_TEST_THREAD_ENV}"
      TIMEOUT 900)
    quillis_test_cost(${_name})
    add_custom_target(${_name} DEPENDS ${_prog})
  endforeach()
endfunction()

# Appends to the list named <out> every system and module header the given test files
# include: a test program's precompiled header takes them, so they are parsed once per
# program instead of once per file (most of a test file's build time). Test-local
# headers stay out (their helpers may share names with another file's), and so do C
# headers included inside extern "C".
function(quillis_test_headers out)
  set(_h ${${out}})
  if(QUILLIS_TEST_PCH_ALL)
    foreach(_t ${ARGN})
      file(STRINGS ${_t} _lines REGEX "^(#include [<\"]|extern \"C\"|})")
      set(_c OFF)
      foreach(_l ${_lines})
        if(_l MATCHES "^extern \"C\"")
          set(_c ON)
        elseif(_l MATCHES "^}")
          set(_c OFF)
        elseif(_c)
        elseif(_l MATCHES "^#include <([^>]+)>")
          list(APPEND _h "<${CMAKE_MATCH_1}>")
        elseif(_l MATCHES "^#include \"((DAzido|ZMath|ZImage|kernel|video|ui)/[^\"]+)\"")
          list(APPEND _h "\"${CMAKE_MATCH_1}\"")
        endif()
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES _h)
  endif()
  set(${out} ${_h} PARENT_SCOPE)
endfunction()

# Test programs are compiled at QUILLIS_TEST_OPTIMIZE (when set) instead of the build
# type's level: the libraries under test keep theirs, and test code is mostly set-up
# and assertions, where optimising costs more build time than it saves at run time.
set(QUILLIS_TEST_OPTIMIZE "" CACHE STRING "Optimisation flag of the test programs (empty: the build type's)")
function(quillis_test_options target)
  if(QUILLIS_TEST_OPTIMIZE)
    target_compile_options(${target} PRIVATE ${QUILLIS_TEST_OPTIMIZE})
  endif()
endfunction()

# The tests' support files draw their pictures and videos pixel by pixel: at
# QUILLIS_TEST_SUPPORT_OPTIMIZE (when set) instead of the test programs' level, since
# unoptimised drawing under the sanitizers takes much of those tests' time. Call from
# the folder of the program that compiles them (source options are per folder).
set(QUILLIS_TEST_SUPPORT_OPTIMIZE "" CACHE STRING "Optimisation flag of the tests' support files (empty: the test programs')")
function(quillis_test_support_options)
  if(QUILLIS_TEST_SUPPORT_OPTIMIZE AND ARGN)
    # Source options come after the target's on the command line, so this level wins;
    # the program's precompiled header, made at the other level, does not fit them.
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${QUILLIS_TEST_SUPPORT_OPTIMIZE})
    set_property(SOURCE ${ARGN} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# Tests known to run longest start first (CTest runs tests of higher COST earlier), so
# that on few cores a long one does not start last and run alone. A clean build folder
# has no timings of earlier runs to order by.
set(QUILLIS_LONG_TESTS
  kernel_DetectCommonRigs_test video_WorkflowTruth_test video_PanoVideo_test
  kernel_RenderFinal_test video_VisualSync_test ui_MainWindowJob_test
  video_StitcherPreview_test kernel_FindPanorama_test kernel_RenderGrid_test
  video_Workflow_test ui_FirstUseWindow kernel_PreviewColour_test
  video_AudioSyncReader_test video_VideoWriter_test ui_MainWindow_test
  kernel_PairModels_test kernel_OptimMatrixPlacement_test kernel_OptimDetected_test)
function(quillis_test_cost name)
  list(FIND QUILLIS_LONG_TESTS ${name} _i)
  if(_i GREATER_EQUAL 0)
    list(LENGTH QUILLIS_LONG_TESTS _n)
    math(EXPR _cost "1000 + ${_n} - ${_i}")
    set_tests_properties(${name} PROPERTIES COST ${_cost})
  endif()
endfunction()

# Test files compiled a batch at a time, each inside a namespace of its own, so that
# helpers of the same name in two files do not meet. Every header a test file includes
# is in the program's precompiled header (included before the batch, at global scope),
# so the file's own #include lines add nothing inside that namespace. Files that must
# declare things at global scope (moc output, extern "C" blocks, specialisations of
# outside templates, replacements of operator new) are compiled on their own. Test
# names and files are unchanged: --quillis_source still selects each file's tests.
option(QUILLIS_TEST_UNITY "Compile the test files of a module in batches" ON)
set(QUILLIS_TEST_UNITY_BATCH 8 CACHE STRING "Test files per batch")
function(quillis_test_batches prog)
  set_target_properties(${prog} PROPERTIES
    UNITY_BUILD ON
    UNITY_BUILD_BATCH_SIZE ${QUILLIS_TEST_UNITY_BATCH}
    UNITY_BUILD_UNIQUE_ID QUILLIS_TEST_FILE_ID
    UNITY_BUILD_CODE_BEFORE_INCLUDE "namespace QUILLIS_TEST_FILE_ID {"
    UNITY_BUILD_CODE_AFTER_INCLUDE "} // namespace QUILLIS_TEST_FILE_ID")
  # A batch includes its test files as headers, where GCC warns about every fixture in
  # an anonymous namespace (meant for headers shared by several files).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${prog} PRIVATE -Wno-subobject-linkage)
  endif()
  foreach(_t ${ARGN})
    file(STRINGS ${_t} _global REGEX
         "^(#include \"[^\"]*\\.(moc|cpp)\"|extern \"C\"|template *<>|Q_DECLARE_METATYPE|namespace (std|testing) |[a-z* ]*operator (new|delete))")
    if(_global)
      set_source_files_properties(${_t} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Appends to the list named <out> the test-local headers ("support/X.h", "TestSupport.h")
# the given test files include (for batches; see quillis_test_batches).
function(quillis_test_local_headers out)
  set(_h ${${out}})
  foreach(_t ${ARGN})
    file(STRINGS ${_t} _lines REGEX "^#include \"[^\"]+\\.h\"")
    foreach(_l ${_lines})
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" _f "${_l}")
      if(NOT _f MATCHES "^(DAzido|ZMath|ZImage|kernel|video|ui)/")
        list(APPEND _h "\"${_f}\"")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES _h)
  set(${out} ${_h} PARENT_SCOPE)
endfunction()
