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
  target_precompile_headers(${name} PRIVATE
    <QtCore/QString> <QtCore/QStringList> <QtCore/QObject> <QtCore/QVariant>
    <QtCore/QHash> <QtCore/QList> <QtCore/QByteArray> <vector> <memory> <string>)
endfunction()

# Every tests/<module>/*_test.cpp becomes one GoogleTest executable and one CTest test,
# so one area's tests never keep another area's from building.
function(quillis_add_tests module)
  cmake_parse_arguments(T "" "" "DEPS" ${ARGN})
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB _support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    set(_exe ${module}_${_n})
    add_executable(${_exe} ${_t} ${_support})
    target_include_directories(${_exe} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    target_link_libraries(${_exe} PRIVATE ${module} ${T_DEPS} quillis_test_main)
    add_test(NAME ${_exe} COMMAND ${_exe})
    set_tests_properties(${_exe} PROPERTIES
      ENVIRONMENT_MODIFICATION "QT_QPA_PLATFORM=set:offscreen;QT_MEDIA_BACKEND=set:ffmpeg"
      TIMEOUT 900)
  endforeach()
endfunction()
