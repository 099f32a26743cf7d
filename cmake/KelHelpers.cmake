# kel_add_area(name sources...): one static library per layer; link it to the layers below it with
# target_link_libraries(name PUBLIC ...). src/README.md says which layer may use which.
function(kel_add_area name)
    add_library(${name} STATIC ${ARGN})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# kel_check_layers(layers...): every kel_ library links only libraries listed before it, and none is left
# out of the list.
function(kel_check_layers)
    set(_layers ${ARGN})
    set(_dirs ${CMAKE_CURRENT_SOURCE_DIR})
    set(_targets)
    while(_dirs)
        list(POP_FRONT _dirs _dir)
        get_property(_sub DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
        get_property(_t DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND _dirs ${_sub})
        list(APPEND _targets ${_t})
    endwhile()
    foreach(_target ${_targets})
        if(NOT _target MATCHES "^kel_")
            continue()
        endif()
        list(FIND _layers ${_target} _rank)
        if(_rank EQUAL -1)
            message(FATAL_ERROR "${_target} is no layer: add it to KEL_LAYERS in src/CMakeLists.txt")
        endif()
        get_target_property(_type ${_target} TYPE)
        set(_links)
        if(NOT _type STREQUAL "INTERFACE_LIBRARY")
            get_target_property(_links ${_target} LINK_LIBRARIES)
        endif()
        get_target_property(_ilinks ${_target} INTERFACE_LINK_LIBRARIES)
        foreach(_dep ${_links} ${_ilinks})
            if(NOT _dep MATCHES "^kel_")
                continue()
            endif()
            list(FIND _layers ${_dep} _depRank)
            if(_depRank EQUAL -1 OR NOT _depRank LESS _rank)
                message(FATAL_ERROR "${_target} links ${_dep}, which is not a layer below it")
            endif()
        endforeach()
    endforeach()
endfunction()

# Wrapper that runs a Windows program under wine64 in the build's private prefix (zenthost's).
set(KEL_WINE_RUN ${CMAKE_BINARY_DIR}/wine-run.sh)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-run.sh.in ${KEL_WINE_RUN} @ONLY FILE_PERMISSIONS
               OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Wrapper that runs a test program in a prefix of its own, copied from the tests' prefix.
set(KEL_WINE_TEST ${CMAKE_BINARY_DIR}/wine-test.sh)
configure_file(${PROJECT_SOURCE_DIR}/cmake/wine-test.sh.in ${KEL_WINE_TEST} @ONLY FILE_PERMISSIONS
               OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# kel_add_test(name sources... [LIBS libs...] [LOCKS resources...] [COST seconds]): a GoogleTest program run
# as one CTest test. Each program runs in a Wine prefix of its own, so programs run side by side; LOCKS names
# only what is shared beyond the prefix (a fixed port). COST, the seconds a program takes, lets ctest -j
# start the long ones first.
function(kel_add_test name)
    cmake_parse_arguments(T "" "COST" "SOURCES;LIBS;LOCKS" ${ARGN})
    add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
    target_link_libraries(${name} PRIVATE ${T_LIBS} gmock gtest_main)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
    if(KEL_ARCH STREQUAL "win64")
        add_test(NAME ${name} COMMAND ${KEL_WINE_TEST} ${name} $<TARGET_FILE:${name}> --gtest_brief=1
                 WORKING_DIRECTORY ${KEL_BIN_DIR})
        set_tests_properties(${name} PROPERTIES TIMEOUT 300)
        if(T_LOCKS)
            set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
        endif()
        if(T_COST)
            set_tests_properties(${name} PROPERTIES COST ${T_COST})
        endif()
    endif()
endfunction()
