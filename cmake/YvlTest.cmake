# yvl_add_test(<name> LABELS <label>... [SOURCES <extra>...] [LIBS <lib>...])
# Builds test_<name>.cpp from the calling folder with GoogleTest and registers every test in it
# with CTest, under the given labels (engine, control, cli, wine).

if(NOT TARGET GTest::gtest_main)
    if(CMAKE_CROSSCOMPILING OR YVL_SANITIZE OR NOT EXISTS /usr/lib/x86_64-linux-gnu/libgtest.a)
        # Built from Debian's sources, so that it matches the toolchain and the sanitizers.
        set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
        set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
        set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
        add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
        if(NOT TARGET GTest::gtest_main)
            add_library(GTest::gtest_main ALIAS gtest_main)
        endif()
    else()
        find_package(GTest REQUIRED)
    endif()
endif()
include(GoogleTest)

function(yvl_add_test name)
    cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS" ${ARGN})
    set(target test_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/test_${name}.cpp ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()
