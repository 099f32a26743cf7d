# GoogleTest and GoogleMock from Debian's sources, built with the cross compiler.
set(KEL_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Third-party code is built without our warning policy.
set(_kel_saved_options "${CMAKE_CXX_FLAGS}")
add_subdirectory(${KEL_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
foreach(_t gtest gtest_main gmock gmock_main)
    if(TARGET ${_t})
        target_compile_options(${_t} PRIVATE -w -Wno-error)
    endif()
endforeach()
