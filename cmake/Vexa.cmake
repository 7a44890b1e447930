# Helpers that give every module, test and benchmark folder the same shape.
# A folder's target name comes from its path: src/Libs/wCom/Client becomes
# vexa_wcom_client, tests/Libs/NLog becomes test_nlog.

function(vexa_add_subdirectories root)
    file(GLOB_RECURSE lists CONFIGURE_DEPENDS
         RELATIVE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/${root}/*/CMakeLists.txt)
    list(SORT lists)
    foreach(l ${lists})
        get_filename_component(dir ${l} DIRECTORY)
        add_subdirectory(${dir})
    endforeach()
endfunction()

function(vexa_folder_name out prefix)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    string(REGEX REPLACE "^(src|tests|bench)/" "" rel "${rel}")
    string(REGEX REPLACE "^Libs/" "" rel "${rel}")
    string(REPLACE "/" "_" rel "${rel}")
    string(TOLOWER "${rel}" rel)
    set(${out} "${prefix}${rel}" PARENT_SCOPE)
endfunction()

# vexa_module(DEPS <targets...>): a static library of the folder's sources.
function(vexa_module)
    cmake_parse_arguments(M "" "" "DEPS" ${ARGN})
    vexa_folder_name(name vexa_)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
    if(NOT srcs)
        # A module whose sources are still being written.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
        target_link_libraries(${name} INTERFACE ${M_DEPS})
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${M_DEPS})
    # Modules call each other both ways (File and Folder, the core and its
    # clients); repeating each cycle on the link line resolves them.
    set_target_properties(${name} PROPERTIES LINK_INTERFACE_MULTIPLICITY 4)
    set_property(GLOBAL APPEND PROPERTY VEXA_MODULES ${name})
endfunction()

# A test program wraps the allocator by its link name, which carries the
# C++ mangling of size_t ("m" for unsigned long on 64-bit Linux, "j" for
# unsigned int on the 32-bit board); tests/support/AllocWrap.h names the two
# ends in the source.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("
#include <cstddef>
#include <type_traits>
static_assert(std::is_same<std::size_t, unsigned int>::value, \"\");
int main() { return 0; }" VEXA_SIZE_T_IS_UNSIGNED_INT)
if(VEXA_SIZE_T_IS_UNSIGNED_INT)
    set(VEXA_CXX_SIZE_T j)
else()
    set(VEXA_CXX_SIZE_T m)
endif()
set(VEXA_WRAP_ALLOC -Wl,--wrap=_Z16WAllocator_Alloc${VEXA_CXX_SIZE_T})

# The shared peer headers of tests/support (Peers.h, CloudPeers.h, AllocWrap.h)
# find the stand-ins under tests/peers by the source folder and name the
# allocator by its mangling. Tests and benchmarks both link this, so every
# program that includes those headers builds whether or not the tests are
# built.
add_library(vexa_peers INTERFACE)
target_include_directories(vexa_peers INTERFACE ${CMAKE_SOURCE_DIR}/tests/support)
target_compile_definitions(vexa_peers INTERFACE
    VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VEXA_CXX_SIZE_T="${VEXA_CXX_SIZE_T}"
    VEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")

# vexa_test(DEPS <targets...> [ENV <VAR=value...>]): one GoogleTest program of
# the folder's sources; each test case is its own ctest entry so ctest -j
# runs them in parallel.
function(vexa_test)
    cmake_parse_arguments(T "" "" "DEPS;ENV" ${ARGN})
    vexa_folder_name(name test_)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${T_DEPS} vexa_testsupport vexa_peers GTest::gtest GTest::gtest_main GTest::gmock)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT 120 ENVIRONMENT "${T_ENV}")
endfunction()

# vexa_bench(DEPS <targets...>): one Google Benchmark program of the folder.
function(vexa_bench)
    cmake_parse_arguments(B "" "" "DEPS" ${ARGN})
    vexa_folder_name(name bench_)
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${B_DEPS} vexa_benchsupport vexa_benchmain vexa_peers benchmark::benchmark)
    set_property(GLOBAL APPEND PROPERTY VEXA_BENCHMARKS ${name})
endfunction()
