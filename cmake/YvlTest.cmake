# The test helpers, the only place that knows how a test is built and registered.
#
# yvl_add_test(<name> LABELS <label> [SOURCES <extra>...] [LIBS <lib>...]
#              [PROGRAMS <MACRO>=<target>...])
#   Builds test_<name>.cpp from the calling folder with GoogleTest and registers every test in it
#   with CTest under one label (engine, control, cli, ui, stream, fuzz, package; a second would
#   not survive the discovery's properties, which take no list); in the Windows
#   build CTest runs it under Wine (cmake/wine-run.sh). Each PROGRAMS entry defines MACRO as the
#   path of the target's program, which is then built first.
#
# yvl_add_wine_tests(<driver> SOURCES <file>... TESTS <name> <locale> <filter>...)
#   Windows build only. Builds <driver>, which drives the window program from outside
#   (tests/wine/window_driver.cpp and the given test files), and registers wine_<name> for each
#   triple: the driver's tests that match the GoogleTest filter, run by tests/wine/run-wine-test.sh
#   in an Xvfb and a Wine prefix of their own under the system locale 1033 or 1042.
include_guard(GLOBAL)

# An installed GoogleTest is taken where it fits: not in a cross build, which has none for its
# target, nor in a sanitized one, whose library must be built with the same flags. Otherwise it is
# built from its sources, YVL_GTEST_SOURCE_DIR.
if(NOT CMAKE_CROSSCOMPILING AND NOT YVL_SANITIZE)
    find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest_main)
    set(YVL_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
        "GoogleTest's sources, built where no installed GoogleTest fits the build")
    if(NOT EXISTS ${YVL_GTEST_SOURCE_DIR}/CMakeLists.txt)
        message(FATAL_ERROR "GoogleTest: no installed one fits this build, and no sources in "
            "YVL_GTEST_SOURCE_DIR (${YVL_GTEST_SOURCE_DIR})")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory(${YVL_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
include(GoogleTest)

function(yvl_add_test name)
    cmake_parse_arguments(T "" "" "LABELS;SOURCES;LIBS;PROGRAMS" ${ARGN})
    list(LENGTH T_LABELS label_count)
    if(NOT label_count EQUAL 1)
        message(FATAL_ERROR "yvl_add_test(${name}): one label, not \"${T_LABELS}\"")
    endif()
    set(target test_${name})
    add_executable(${target} ${CMAKE_CURRENT_SOURCE_DIR}/test_${name}.cpp ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
    foreach(program IN LISTS T_PROGRAMS)
        string(REPLACE "=" ";" program "${program}")
        list(GET program 0 macro)
        list(GET program 1 program_target)
        target_compile_definitions(${target} PRIVATE ${macro}="$<TARGET_FILE:${program_target}>")
        add_dependencies(${target} ${program_target})
    endforeach()
    gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST
        DISCOVERY_TIMEOUT 120
        PROPERTIES LABELS "${T_LABELS}" TIMEOUT 600
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

function(yvl_add_wine_tests driver)
    cmake_parse_arguments(W "" "" "SOURCES;TESTS" ${ARGN})
    list(LENGTH W_TESTS count)
    math(EXPR rest "${count} % 3")
    if(count EQUAL 0 OR NOT rest EQUAL 0)
        message(FATAL_ERROR "yvl_add_wine_tests(${driver}): TESTS takes <name> <locale> <filter> triples")
    endif()

    add_executable(${driver} ${PROJECT_SOURCE_DIR}/tests/wine/window_driver.cpp ${W_SOURCES})
    target_include_directories(${driver} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${driver} PRIVATE yvl_recording yvl_version GTest::gtest_main comctl32 user32 gdi32)
    add_dependencies(${driver} YVL_Converter yvlconv mkyvl)

    while(W_TESTS)
        list(POP_FRONT W_TESTS name locale filter)
        add_test(NAME wine_${name}
            COMMAND bash ${PROJECT_SOURCE_DIR}/tests/wine/run-wine-test.sh
                --state ${CMAKE_CURRENT_BINARY_DIR}/wine-state --locale ${locale}
                --exe $<TARGET_FILE:YVL_Converter> --yvlconv $<TARGET_FILE:yvlconv>
                -- $<TARGET_FILE:${driver}> --gtest_filter=${filter})
        # The runner gives the driver 280 s. mkyvl.exe makes recordings from the host's ffmpeg.
        set_tests_properties(wine_${name} PROPERTIES LABELS wine TIMEOUT 300
            ENVIRONMENT YVL_MKYVL=$<TARGET_FILE:mkyvl>)
    endwhile()
endfunction()
