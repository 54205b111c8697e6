# wharftoll_add_test(NAME <name> SOURCES <files...> LIBS <libs...>)
# Builds a Qt Test executable and registers it with CTest, offscreen, in a fixed locale,
# with a timeout and a SANE configuration that loads only the "test" backend.
set(WHARFTOLL_SANE_DIR ${CMAKE_BINARY_DIR}/sane-test)
file(MAKE_DIRECTORY ${WHARFTOLL_SANE_DIR})
file(WRITE ${WHARFTOLL_SANE_DIR}/dll.conf "test\n")
file(WRITE ${WHARFTOLL_SANE_DIR}/test.conf "number_of_devices 1\n")

# Under the sanitizer build leaks fail the tests, except those of the libraries below the program
# that keep their allocations for the life of the process (fonts, GLib/GStreamer, D-Bus, SANE,
# Mesa...), listed in lsan-suppressions.txt.
if(WHARFTOLL_SANITIZE)
    set(WHARFTOLL_SANITIZER_ENV
        "ASAN_OPTIONS=detect_leaks=1"
        "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-suppressions.txt:print_suppressions=0"
        "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(WHARFTOLL_TSAN)
    # A data race fails the test (the process ends with code 66), except the races inside the libraries
    # below the program listed in tsan-suppressions.txt.
    set(WHARFTOLL_SANITIZER_ENV
        "TSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan-suppressions.txt:second_deadlock_stack=1:die_after_fork=0:history_size=4")
else()
    set(WHARFTOLL_SANITIZER_ENV)
endif()

function(wharftoll_add_test)
    cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    target_compile_definitions(${T_NAME} PRIVATE WHARFTOLL_FIXTURES="${WHARFTOLL_FIXTURES_DIR}")
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LANG=C.UTF-8;LC_ALL=C.UTF-8;TZ=Asia/Shanghai;SANE_CONFIG_DIR=${WHARFTOLL_SANE_DIR};WHARFTOLL_DATA_DIR=${WHARFTOLL_DATA_DIR};${WHARFTOLL_SANITIZER_ENV}")
endfunction()
