# kel_add_area(name sources...): one static library per source area.
function(kel_add_area name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# Wrapper that runs a Windows program under wine64 in the build's private prefix.
set(KEL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${KEL_WINE_RUN} @ONLY FILE_PERMISSIONS
               OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kel_add_test(name sources... [LIBS libs...] [LOCK resource]): a GoogleTest program run as one CTest test.
function(kel_add_test name)
    cmake_parse_arguments(T "" "" "SOURCES;LIBS;LOCKS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    if(KEL_ARCH STREQUAL "win64")
        add_test(NAME ${name} COMMAND ${KEL_WINE_RUN} $<TARGET_FILE:${name}> --gtest_brief=1
                 WORKING_DIRECTORY ${KEL_BIN_DIR})
        # A program with the module's core reads setscan.ini and, once it logs, holds the log mutex
        # "SDKPrintInitC": it must not run beside the tests that write the settings or check the log.
        if("kel_all" IN_LIST T_LIBS OR "kel_core" IN_LIST T_LIBS)
            list(APPEND T_LOCKS settings)
            list(REMOVE_DUPLICATES T_LOCKS)
        endif()
        if(T_LOCKS)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
        endif()
        set_tests_properties(${name} PROPERTIES TIMEOUT 300)
    endif()
endfunction()
