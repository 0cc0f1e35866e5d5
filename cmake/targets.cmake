# What every target of ours is compiled with.
function(corva_configure_target target)
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}")
    target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${CORVA_WARNINGS_AS_ERRORS}>:-Werror>)
    if(WIN32)
        target_compile_definitions(${target} PRIVATE _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX)
    endif()
endfunction()

# corva_add_library(<target> SOURCES ... [WINDOWS_SOURCES ...] [POSIX_SOURCES ...] [PUBLIC ...] [PRIVATE ...])
function(corva_add_library target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;WINDOWS_SOURCES;POSIX_SOURCES;PUBLIC;PRIVATE")
    if(WIN32)
        add_library(${target} STATIC ${arg_SOURCES} ${arg_WINDOWS_SOURCES})
    else()
        add_library(${target} STATIC ${arg_SOURCES} ${arg_POSIX_SOURCES})
    endif()
    corva_configure_target(${target})
    target_link_libraries(${target} PUBLIC Threads::Threads ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()

# One layer, as the static library tvcore_<layer>. Takes the arguments of corva_add_library.
function(corva_add_layer layer)
    corva_add_library(tvcore_${layer} ${ARGN})
endfunction()

# Code that the tests of several layers share. Takes the arguments of corva_add_library.
function(corva_add_test_support target)
    corva_add_library(${target} ${ARGN})
    target_link_libraries(${target} PUBLIC GTest::gtest)
endfunction()

# corva_add_tests(<label> SOURCES ... [WINDOWS_SOURCES ...] [POSIX_SOURCES ...] LIBRARIES ...
#                  [ALONE FILTER | APART FILTER])
# The program <label>_tests, each of whose cases is a CTest test with that label. No other test runs beside a case that
# matches the GoogleTest filter ALONE. The cases that match APART run beside others, but never beside each other.
function(corva_add_tests label)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "ALONE;APART" "SOURCES;WINDOWS_SOURCES;POSIX_SOURCES;LIBRARIES")
    if(WIN32)
        add_executable(${label}_tests ${arg_SOURCES} ${arg_WINDOWS_SOURCES})
        set_target_properties(${label}_tests PROPERTIES
            CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/wine_test.sh")
    else()
        add_executable(${label}_tests ${arg_SOURCES} ${arg_POSIX_SOURCES})
    endif()
    corva_configure_target(${label}_tests)
    # Optimising GoogleTest's macros takes far longer than running them.
    target_compile_options(${label}_tests PRIVATE -O0 $<$<BOOL:${WIN32}>:-Wa,-mbig-obj>)
    target_link_libraries(${label}_tests PRIVATE ${arg_LIBRARIES} GTest::gtest_main)
    set(discovery TEST_PREFIX ${label}. NO_PRETTY_VALUES
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${label} TIMEOUT 300)
    if(arg_ALONE)
        gtest_discover_tests(${label}_tests TEST_FILTER "-${arg_ALONE}" ${discovery})
        gtest_discover_tests(${label}_tests TEST_FILTER "${arg_ALONE}" ${discovery} RUN_SERIAL ON)
    elseif(arg_APART)
        gtest_discover_tests(${label}_tests TEST_FILTER "-${arg_APART}" ${discovery})
        gtest_discover_tests(${label}_tests TEST_FILTER "${arg_APART}" ${discovery} RESOURCE_LOCK ${label}_apart)
    else()
        gtest_discover_tests(${label}_tests ${discovery})
    endif()
endfunction()
